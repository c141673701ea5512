// Watches the file-system calls that make a publication durable, can end the process at the
// moment a file would be renamed or linked into place, as a crash there would, can make that
// rename fail, and can hold a publication in the middle of its write.
#pragma once

#include <string>
#include <vector>

namespace spy {

// Starts recording "fsync <path>", "rename <from> <to>" and "link <from> <to>".
void record();
std::vector<std::string> calls();

// The next rename or link ends the process with status 77 instead of going through.
void crash_before_rename_or_link();

// The next rename fails with `error` instead of going through, as one over a file that may
// not be changed does.
void fail_next_rename(int error);

// The next fsync waits until release_fsync(), as a write to a slow disk would.
void hold_next_fsync();
// Returns once an fsync is held.
void wait_for_held_fsync();
void release_fsync();

} // namespace spy
