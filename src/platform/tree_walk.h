// The removal of a tree (folder_handle::remove_tree), one walk for every platform over a small
// layer of what it asks the system: posix_tree in posix_files.cpp, windows_tree in
// windows_files.cpp.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace inundra::platform {

// What one call of a platform's tree layer did.
struct tree_step {
    enum kind {
        done,                  // removed, gone meanwhile, or (reopen_parent) opened again
        entered,               // opened as a folder to walk into
        on_other_file_system,  // a folder on another file system or mount, left unopened
        moved,                 // (reopen_parent) the folder is no longer where it was left
        failed,
    };
    tree_step(kind what = done, std::string why = {}) : outcome(what), reason(std::move(why)) {}
    static tree_step failure(std::string why) { return {failed, std::move(why)}; }

    kind outcome;
    std::string reason;  // when failed: the system's reason
};

// What tree_system::next_entry found.
enum class tree_listing { entry, end, failed };

constexpr const char* other_file_system_reason = "on another file system";
constexpr const char* moved_reason = "moved while it was being emptied";

// Removes `top` in the parent folder of `system` with everything below it: a stack of levels,
// one per folder entered, of which only the deepest few keep their folders open. A level whose
// folder was given up is opened again from its child and taken only if it is the very folder
// left, so that a folder moved meanwhile stops the removal instead of leading it elsewhere.
//
// `tree_system` is the platform's layer, one object per removal, which also knows the parent
// folder and the file system the top is on:
//   name      an entry's name as the system spells it;
//   folder    a folder the walk holds: its handle, its listing and which file it is. Default-
//             constructed empty; held() while its handle is open; give_up() closes its handle
//             and listing but remembers which file it is;
//   open_top(top, folder&, name&)             the entry `top` (UTF-8) of the parent: a link is
//             removed (done), a folder opened (entered); anything else failed;
//   next_entry(folder&, name&, reason&)       the folder's next entry ("." and ".." skipped),
//             its end, or failed with the reason;
//   enter_or_remove(folder&, name, folder&)   an entry that is no folder (a file, a link) is
//             removed (done), a folder opened (entered) unless it is on_other_file_system;
//             never through a link;
//   reopen_parent(folder& child, folder& up)  opens up's folder again from its child: done, or
//             moved when what is there is not that folder;
//   remove_emptied(folder* above, folder&, name)  removes an emptied folder from `above`, or
//             from the parent when null;
//   display(name)                             the name in UTF-8, for messages.
template <class tree_system>
class tree_walk {
   public:
    using walked_folder = typename tree_system::folder;
    using entry_name = typename tree_system::name;

    tree_walk(tree_system& system, std::string parent_path, const interrupt_check& check)
        : system_(system), parent_path_(std::move(parent_path)), check_(check) {}

    tree_removal remove(const std::string& top) {
        level first;
        const tree_step opened = system_.open_top(top, first.folder, first.name);
        if (opened.outcome == tree_step::done) return {true, {}, {}};
        if (opened.outcome != tree_step::entered)
            return {false, parent_path_ + "/" + top, opened.reason};
        levels_.push_back(std::move(first));
        return walk();
    }

   private:
    // Levels deeper than this many from the bottom give their folders up.
    static constexpr std::size_t open_levels = 16;

    struct level {
        walked_folder folder;
        entry_name name;  // in the level above, or in the parent for the first
    };

    tree_removal walk() {
        for (;;) {
            if (check_) check_();
            entry_name entry;
            std::string reason;
            switch (system_.next_entry(levels_.back().folder, entry, reason)) {
                case tree_listing::failed:
                    return stuck_at_level(levels_.size(), reason);
                case tree_listing::end:
                    if (!leave_emptied_level()) return result_;
                    if (levels_.empty()) return {true, {}, {}};
                    break;
                case tree_listing::entry:
                    if (!remove_entry(entry)) return result_;
                    break;
            }
        }
    }

    // Removes a file or link at once, or enters a folder, which later steps empty and remove.
    bool remove_entry(const entry_name& entry) {
        level entered;
        const tree_step step =
            system_.enter_or_remove(levels_.back().folder, entry, entered.folder);
        switch (step.outcome) {
            case tree_step::entered:
                break;
            case tree_step::on_other_file_system:
                return stuck(entry, other_file_system_reason);
            case tree_step::failed:
                return stuck(entry, step.reason);
            default:
                return true;
        }
        entered.name = entry;
        levels_.push_back(std::move(entered));
        if (levels_.size() > open_levels)
            levels_[levels_.size() - 1 - open_levels].folder.give_up();
        return true;
    }

    // The deepest level has no entries left: remove it, opening the level above again first
    // when its folder was given up.
    bool leave_emptied_level() {
        level emptied = std::move(levels_.back());
        levels_.pop_back();
        walked_folder* above = nullptr;
        if (!levels_.empty()) {
            above = &levels_.back().folder;
            if (!above->held()) {
                const tree_step reopened = system_.reopen_parent(emptied.folder, *above);
                if (reopened.outcome != tree_step::done) {
                    stuck_at_level(levels_.size(), reopened.outcome == tree_step::moved
                                                       ? std::string(moved_reason)
                                                       : reopened.reason);
                    return false;
                }
            }
        }
        const tree_step removed = system_.remove_emptied(above, emptied.folder, emptied.name);
        if (removed.outcome == tree_step::done) return true;
        levels_.push_back(std::move(emptied));  // so that the message names it
        stuck_at_level(levels_.size(), removed.reason);
        return false;
    }

    // The path of the entry `entry` below the first `depth` levels, for the message.
    std::string path_below(std::size_t depth, const entry_name& entry) const {
        std::string path = parent_path_;
        for (std::size_t k = 0; k <= depth; ++k) {
            path += '/';
            path += system_.display(k < depth ? levels_[k].name : entry);
        }
        return path;
    }

    tree_removal stuck_at_level(std::size_t depth, const std::string& reason) {
        result_ = {false, path_below(depth - 1, levels_[depth - 1].name), reason};
        return result_;
    }
    bool stuck(const entry_name& entry, const std::string& reason) {
        result_ = {false, path_below(levels_.size(), entry), reason};
        return false;
    }

    tree_system& system_;
    std::string parent_path_;
    const interrupt_check& check_;
    std::vector<level> levels_;
    tree_removal result_;
};

}  // namespace inundra::platform
