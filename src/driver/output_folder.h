// Clearing and re-creating a case's output folder. Removal never follows a symbolic link,
// so nothing outside the folder can be deleted, even if the tree changes meanwhile.
#pragma once

#include <string>

#include "driver/console.h"

namespace inundra {

// Whether the path names any entry, a dangling link included.
bool path_exists(const std::string& path);

// Removes `path` with everything below it, or says that it does not exist.
void clear_directory(const std::string& path, console& io);

// True when `path` and everything below it are gone. Stops at the first entry it cannot
// remove, leaving that entry, the ones not yet visited and `path` itself. A link is removed
// as a link, `path` included.
bool remove_directory_tree(const std::string& path);

// Creates the output folder if it is missing, saying what it did.
void create_output_folder(const std::string& output_dir, console& io);

}  // namespace inundra
