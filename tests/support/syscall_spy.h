// Watches the file-system calls that make a publication durable, and can end the process at
// the moment a file would be renamed or linked into place, as a crash there would.
#pragma once

#include <string>
#include <vector>

namespace spy {

// Starts recording "fsync <path>", "rename <from> <to>" and "link <from> <to>".
void record();
std::vector<std::string> calls();

// The next rename or link ends the process with status 77 instead of going through.
void crash_before_rename_or_link();

} // namespace spy
