#pragma once
// A named temporary file of a save (on a disk without unnamed files, or in
// the moment before it takes the user's name) is noted in the state folder
// while it lives, so that a start of VORN after a kill removes it wherever
// its disk is mounted then, rather than leave it until the next save into
// its folder. The note is not flushed: it is there for a kill; after a power
// cut the next save into the folder still removes what was left. Where the
// state folder is not the user's alone (StateFolder.h), nothing is noted.

#include "platform/disk/UniqueFd.h"

#include <QByteArray>

class TTemporaryNote {
public:
    TTemporaryNote() = default;
    ~TTemporaryNote() { Drop(); }
    TTemporaryNote(const TTemporaryNote&) = delete;
    TTemporaryNote& operator=(const TTemporaryNote&) = delete;

    // Notes the temporary file `name` in `folder`; where no note can be
    // written, the file is left to the next save into its folder.
    void Note(int folder, const QByteArray& name);
    // The file took another name or went: its note goes.
    void Drop();

private:
    TFd state_; // the state folder, while a note lies there
    QByteArray noteName_;
};

// At the start: removes the noted temporary files that no running VORN holds,
// and their notes; a note whose disk is not mounted waits for a later start.
void RemoveNotedTemporaries();
