#pragma once
// Ids of VORN's own messages in the string table (StringTable.rc).

enum : int {
    STR_LENGTH_MISMATCH = 500,
    STR_OPERATION_DONE = 501,
    STR_SAVE_RESTORED = 502,     // %s: the file an interrupted save was restored in
    STR_SAVE_NOT_RESTORED = 503, // %s: the file left as it was, having changed since
    STR_SIDE_CHANGED = 504,      // %s: a chosen file whose bytes VORN could not keep
    STR_CANCEL = 505,            // the progress window's button
};
