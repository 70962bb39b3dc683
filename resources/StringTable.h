#pragma once
// Ids of VORN's own messages in the string table (StringTable.rc).

enum : int {
    STR_LENGTH_MISMATCH = 500,
    STR_OPERATION_DONE = 501,
};
