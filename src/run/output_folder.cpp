#include "run/output_folder.h"

namespace inundra {

void clear_directory(const platform::folder_handle& case_folder, const std::string& name,
                     console& io, const platform::interrupt_check& check) {
    const std::string path = case_folder.path() + "/" + name;
    if (!case_folder.has_entry(name)) {
        // The wording is the one scripts and users have always matched; kept as it is on purpose.
        say(io.out, "Directory not exists: " + path);
        return;
    }
    const platform::tree_removal removal = case_folder.remove_tree(name, check);
    if (!removal.removed) {
        say(io.err, "Warning: could not empty " + path + ": '" + removal.left_behind + "' stays (" +
                        removal.reason +
                        "); files left there are not from this run unless this run rewrites them.");
    }
}

std::optional<std::string> create_output_folder(const platform::folder_handle& case_folder,
                                                const std::string& name, console& io) {
    if (case_folder.has_entry(name)) {
        // The doubled "?" is part of the message callers match, not a lost character.
        say(io.out, "?? Directory already exists.");
        return std::nullopt;
    }
    const std::string path = case_folder.path() + "/" + name;
    say(io.out, "Creating: " + path);
    std::string reason;
    if (!case_folder.make_folder(name, reason)) {
        say(io.err, "? Failed to create directory.");
        say(io.err, "Cannot create " + path + ": " + reason);
        return reason;
    }
    say(io.out, "? Directory created.");
    return std::nullopt;
}

output_folder::output_folder(const platform::folder_handle& case_folder, console& io,
                             const platform::interrupt_check& check)
    : path_(case_folder.path() + "/" + output_folder_name) {
    if (case_folder.has_entry(output_folder_name))
        clear_directory(case_folder, output_folder_name, io, check);
    const std::optional<std::string> not_made =
        create_output_folder(case_folder, output_folder_name, io);
    folder_ = case_folder.open_folder(output_folder_name, reason_);
    // The folder's absence would hide why it is absent.
    if (!folder_ && not_made) reason_ = *not_made;
}

const platform::folder_handle& output_folder::for_writing(const std::string& what,
                                                          const std::string& name) const {
    if (!folder_) platform::fail_to_write(what, path_ + "/" + name, reason_);
    return *folder_;
}

}  // namespace inundra
