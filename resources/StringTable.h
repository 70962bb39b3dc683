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
    STR_FACTS_LENGTH = 518, // %s: a length
    STR_FACTS_BYTES = 519, // %s: a number of bytes other than one
    STR_FACTS_ONE_BYTE = 520, // one byte
    STR_FACTS_SUM = 521, // %s: the 32-bit byte sum; %s: its low 16 bits
    STR_FACTS_CRC32 = 522, // %s: the CRC-32
    STR_FACTS_SHA1 = 523, // %s: the SHA-1
    STR_FACTS_JOINED = 524, // %s: the joined file's length
    STR_FACTS_LINE = 525, // %s (four times): the chip's top address line
    STR_FACTS_EPROMS = 526, // %s: example parts
    STR_FACTS_FLASH = 527, // %s: example parts
    STR_FACTS_NO_CHIP = 528, // a joined file of a size no chip has
    STR_FACTS_MISMATCH = 529, // %s: the OFF file's length; %s: the ON file's; %s: OFF or ON, the longer; %s: by how much
    STR_SAVE_UNPROVEN = 530, // %s: the file; %s: its journal, which does not check
    STR_PHASE_WAITING = 531, // the progress window: another save of the file is under way
    STR_PHASE_CHECKING = 532, // the copy of the old content read back
    STR_SPOOL_UNAVAILABLE = 533, // %s: the file being loaded, larger than memory; %s: the cache folder; %s: the system's reason
    STR_STATE_FOLDER_SHARED = 560, // %s: VORN's state folder; %s: why it is not the user's alone (561 to 564)
    STR_STATE_FLAW_NOT_FOLDER = 561, // %s: a folder on the state folder's way that is not a folder
    STR_STATE_FLAW_LINK = 562, // %s: a symbolic link on the state folder's way that VORN does not follow
    STR_STATE_FLAW_OWNER = 563, // %s: a folder on the state folder's way; %s: the other user it belongs to
    STR_STATE_FLAW_WRITABLE = 564, // %s: a folder on the state folder's way that others may write
    STR_STATE_FOLDER_NO_JOURNAL = 565, // %s: the file saved in place; %s: the system's reason beside it; %s: the state folder; %s: why (561 to 564)
};
