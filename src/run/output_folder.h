// A case's output folder: emptied and made again with the run's messages about it, then held
// for the run's writes, so that a rename of its path or a link put in its place meanwhile
// cannot send a file elsewhere.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "run/console.h"

namespace inundra {

// The output folder's name in the case folder.
inline const std::string output_folder_name = "output";

// Removes the entry `name` of `case_folder` with everything below it, or says that it does not
// exist. When something cannot be removed, the rest stays too; one warning on standard error
// names what was left, so that old results are not taken for this run's. `check` is called for
// every entry and throws to stop at once.
void clear_directory(const platform::folder_handle& case_folder, const std::string& name,
                     console& io, const platform::interrupt_check& check);

// Creates the folder `name` in `case_folder` if it is missing, saying what it did; where it
// cannot, the system's reason follows on standard error and is returned.
std::optional<std::string> create_output_folder(const platform::folder_handle& case_folder,
                                                const std::string& name, console& io);

class output_folder {
   public:
    // Empties and makes again the case's output folder, as the run always has, and opens it.
    output_folder(const platform::folder_handle& case_folder, console& io,
                  const platform::interrupt_check& check);

    // The folder to write `name` in. Where it could not be opened (a file stands in its place,
    // it could not be made), throws the error a write of `what` there would give.
    const platform::folder_handle& for_writing(const std::string& what,
                                               const std::string& name) const;

   private:
    std::string path_;
    std::optional<platform::folder_handle> folder_;
    std::string reason_;  // why there is no folder
};

}  // namespace inundra
