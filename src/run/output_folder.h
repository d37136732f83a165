// Clearing and re-creating a case's output folder, with the run's messages about it.
#pragma once

#include <string>

#include "run/console.h"

namespace inundra {

// Removes `path` with everything below it, or says that it does not exist. When something
// cannot be removed, the rest stays too; one warning on standard error names what was left,
// so that old results are not taken for this run's.
void clear_directory(const std::string& path, console& io);

// Creates the output folder if it is missing, saying what it did.
void create_output_folder(const std::string& output_dir, console& io);

}  // namespace inundra
