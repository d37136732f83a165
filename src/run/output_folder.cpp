#include "run/output_folder.h"

#include "platform/files.h"

namespace inundra {

void clear_directory(const std::string& path, console& io) {
    if (!platform::path_exists(path)) {
        say(io.out, "Directory not exists: " + path);
        return;
    }
    const platform::tree_removal removal = platform::remove_directory_tree(path);
    if (!removal.removed) {
        say(io.err, "Warning: could not empty " + path + ": '" + removal.left_behind + "' stays (" +
                        removal.reason +
                        "); files left there are not from this run unless this run rewrites them.");
    }
}

void create_output_folder(const std::string& output_dir, console& io) {
    if (platform::path_exists(output_dir)) {
        say(io.out, "?? Directory already exists.");
        return;
    }
    say(io.out, "Creating: " + output_dir);
    if (!platform::make_directory(output_dir))
        say(io.err, "? Failed to create directory.");
    else
        say(io.out, "? Directory created.");
}

}  // namespace inundra
