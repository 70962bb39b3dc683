#pragma once
// Ids of VORN's own messages in the string table (StringTable.rc).

enum : int {
    STR_LENGTH_MISMATCH = 500,
    STR_OPERATION_DONE = 501,
    STR_SAVE_RESTORED = 502,     // %s: the file an interrupted save was restored in
    STR_SAVE_NOT_RESTORED = 503, // %s: the file left as it was, having changed since; %s: where its old content is
    STR_SIDE_CHANGED = 504,      // %s: a chosen file whose bytes VORN could not keep
    STR_CANCEL = 505,            // the progress window's button
    STR_PHASE_READING = 506, // the progress window: a file read for a load
    STR_PHASE_SETTING_ASIDE = 507, // the old content copied into the rollback journal
    STR_PHASE_WRITING = 508, // the joined file written
    STR_PHASE_FLUSHING = 509, // the joined file flushed
    STR_PHASE_FINISHING = 510, // the new content takes the file's place
    STR_PHASE_RESTORING = 511, // after a cancel or a failure, in place
    STR_PHASE_CANCELLING = 512, // the user cancelled; the work is stopping
    STR_MEDIUM_STALLED = 513, // no byte has moved for a while
    STR_CLOSE = 514, // leaves work whose medium does not answer
    STR_SAVE_STRANDED = 515, // %s: the file; %s: the system's reason; %s: the journal that holds its old content
    STR_KEPT_CONTENT = 516, // added to a file's name for the file that keeps its old content
    STR_PHASE_SUMMING = 517, // the progress window: the checksums of the sides still being computed
    STR_FACTS_LENGTH = 518, // a side's length, as a label
    STR_FACTS_BYTES = 519, // %s: a number of bytes other than one
    STR_FACTS_ONE_BYTE = 520, // one byte
    STR_FACTS_SUM = 521, // the byte sum, as a label
    STR_FACTS_SUM16 = 522, // %s: the 32-bit byte sum; %s: its low 16 bits
    STR_FACTS_COMPUTING = 523, // a figure not yet known
    STR_FACTS_JOINED = 524, // the joined file, as a label
    STR_FACTS_TOP_LINE = 525, // the line that selects the half, as a label
    STR_FACTS_EPROM = 526, // a kind of part
    STR_FACTS_FLASH = 527, // a kind of part
    STR_FACTS_NO_CHIP = 528, // a joined file of a size no chip has
    STR_FACTS_LONGER = 529, // %s: OFF or ON, the longer; %s: by how much
    STR_SAVE_UNPROVEN = 530, // %s: the file; %s: its journal, which does not check
    STR_PHASE_WAITING = 531, // the progress window: another save of the file is under way
    STR_SPOOL_UNAVAILABLE = 533, // %s: the file being loaded, larger than memory; %s: the cache folder; %s: the system's reason
    STR_FACTS_OFF_FILE = 534, // the OFF file, as a label or a value
    STR_FACTS_ON_FILE = 535, // the ON file, as a label or a value
    STR_FACTS_LINE_LOW = 536, // %s: the top address line
    STR_FACTS_LINE_HIGH = 537, // %s: the top address line
    STR_FACTS_SWITCH = 538, // %s: the top address line
    STR_FACTS_PIN = 539, // %s: the line; %s: its pin; %s: the part; %s: the package
    STR_FACTS_EEPROM = 540, // a kind of part
    STR_FACTS_WORD_FLASH = 541, // a kind of part: x8/x16 flash
    STR_FACTS_BYTE_MODE = 542, // how x8/x16 parts are used, in byte mode
    STR_FACTS_NEXT_CHIP = 543, // %s: the next chip size up; %s: a part of that size; %s: how many bytes more
    STR_FACTS_PAD = 544, // %s: each file padded to; %s: the joined file then; %s: the line the switch then drives
    STR_FACTS_LARGER = 545, // %s: the top address line of the joined file
    STR_FACTS_CHIP_SUM = 546, // the sum of a whole chip, padded with 0xFF, as a label
    STR_FACTS_BYTE_MODE_LABEL = 547, // x8/x16 parts in byte mode, as a label
    STR_SAVE_UNKEYED = 550, // %s: the file; %s: its journal, whole but proved by no key of this computer
};
