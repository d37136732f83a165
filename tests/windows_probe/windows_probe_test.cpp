// The Win32 file-system behaviour the Windows port depends on. Each test states what Windows
// does; where Wine is known to fall short, the test skips under Wine saying what it saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>
// After <windows.h>, which they need.
#include <ntdef.h>
#include <winioctl.h>
#include <winternl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char* wine_version() {
    FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    if (proc == nullptr) return nullptr;
    return reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(proc))();
}

// MultiByteToWideChar refuses a length of 0, so empty text needs its own answer.
std::optional<std::wstring> utf8_to_wide(std::string_view utf8) {
    if (utf8.empty()) return std::wstring();
    const int size = static_cast<int>(utf8.size());
    const int units =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (units == 0) return std::nullopt;
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), units);
    return wide;
}

std::wstring widen(std::string_view utf8) { return utf8_to_wide(utf8).value(); }

// For messages: a lossy conversion is fine there.
std::string narrow(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

bool write_file(const std::wstring& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::optional<std::string> read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    return bytes;
}

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct Entry {
    DWORD attributes;
    DWORD reparse_tag;
    bool operator==(const Entry&) const = default;
};

struct Listing {
    std::map<std::wstring, Entry> entries;  // without "." and ".."
    DWORD last_error;                       // why the listing stopped
};

Listing list_folder(const std::wstring& folder) {
    Listing listing{};
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        listing.last_error = GetLastError();
        return listing;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // dwReserved0 holds the reparse tag only for reparse points.
        const DWORD tag =
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
        listing.entries[std::wstring(name)] = {found.dwFileAttributes, tag};
    } while (FindNextFileW(search, &found));
    listing.last_error = GetLastError();
    FindClose(search);
    return listing;
}

// Removes a link as a link, never descending into what it names.
bool remove_tree(const std::wstring& folder) {
    bool removed_all = true;
    for (const auto& [name, entry] : list_folder(folder).entries) {
        const std::wstring path = folder + L"\\" + name;
        const bool is_folder = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
        const bool is_link = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (is_folder && !is_link) {
            removed_all = remove_tree(path) && removed_all;
        } else if (is_folder) {
            removed_all = RemoveDirectoryW(path.c_str()) && removed_all;
        } else {
            removed_all = DeleteFileW(path.c_str()) && removed_all;
        }
    }
    return RemoveDirectoryW(folder.c_str()) && removed_all;
}

// A fresh folder per test, in the temporary folder, named after the process and the test.
class WindowsProbe : public ::testing::Test {
   protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(length, 0u) << GetLastError();
        const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        root_ = std::wstring(temp, length) + L"inundra_probe_" +
                std::to_wstring(GetCurrentProcessId()) + L"_" + widen(test);
        ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr)) << GetLastError();
    }
    void TearDown() override { EXPECT_TRUE(remove_tree(root_)) << narrow(root_); }

    std::wstring path(std::wstring_view name) const { return root_ + L"\\" + std::wstring(name); }

    std::wstring root_;
};

// The encoded forms are written out by hand, so the expected units are known independently.
TEST(Utf8ToWide, ConvertsWellFormedText) {
    const struct {
        std::string_view utf8;
        std::wstring_view wide;
    } cases[] = {
        {"", L""},
        {"depth.asc", L"depth.asc"},
        {"\xE8\xBE\x93\xE5\x85\xA5", L"\x8F93\x5165"},                // 输入, one unit each
        {"\xE8\xBE\x93\xE5\x85\xA5/a", L"\x8F93\x5165/a"},            // mixed with ASCII
        {"\xF0\x9F\x8C\x8A", L"\xD83C\xDF0A"},                        // U+1F30A: a surrogate pair
        {std::string_view("a\0b", 3), std::wstring_view(L"a\0b", 3)}  // length, not terminator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8_to_wide(c.utf8), std::wstring(c.wide));
    }
}

TEST(Utf8ToWide, RefusesMalformedText) {
    const std::string_view cases[] = {
        "\xE8\xBE",      // cut short
        "\xC0\xAF",      // overlong '/'
        "\xED\xA0\x80",  // a surrogate encoded on its own
        "\xFF",          // never valid
        "ok\x80",        // stray continuation byte after good text
    };
    for (const auto& utf8 : cases) {
        SCOPED_TRACE(testing::PrintToString(utf8));
        SetLastError(0);
        EXPECT_EQ(utf8_to_wide(utf8), std::nullopt);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST_F(WindowsProbe, FileInAChineseFolderIsWrittenReadAndListed) {
    const std::wstring folder_name = widen("\xE8\xBE\x93\xE5\x85\xA5");
    const std::wstring folder = path(folder_name);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    const std::wstring file = folder + L"\\" + widen("\xE6\xB7\xB1.asc");  // 深.asc

    FILE* out = _wfopen(file.c_str(), L"wb");
    ASSERT_NE(out, nullptr) << errno;
    std::fputs("ncols 3\n", out);
    ASSERT_EQ(std::fclose(out), 0);

    EXPECT_EQ(read_file(file), "ncols 3\n");
    std::ifstream in{std::filesystem::path(file)};  // libstdc++ opens a path with _wfopen
    std::string key;
    int value = 0;
    EXPECT_TRUE(in >> key >> value);
    EXPECT_EQ(key, "ncols");
    EXPECT_EQ(value, 3);
    in.close();

    const Listing root = list_folder(root_);
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.entries.begin()->first, folder_name);
    const Listing inside = list_folder(folder);
    ASSERT_EQ(inside.entries.size(), 1u);
    EXPECT_EQ(folder + L"\\" + inside.entries.begin()->first, file);
}

TEST_F(WindowsProbe, ListingShowsEachEntryOnceThenNoMoreFiles) {
    ASSERT_TRUE(write_file(path(L"a.asc"), "a"));
    ASSERT_TRUE(write_file(path(L"b.asc"), ""));
    ASSERT_TRUE(CreateDirectoryW(path(L"sub").c_str(), nullptr));

    const Listing listing = list_folder(root_);
    const std::map<std::wstring, Entry> expected = {
        {L"a.asc", {FILE_ATTRIBUTE_ARCHIVE, 0}},
        {L"b.asc", {FILE_ATTRIBUTE_ARCHIVE, 0}},
        {L"sub", {FILE_ATTRIBUTE_DIRECTORY, 0}},
    };
    EXPECT_EQ(listing.entries, expected);
    EXPECT_EQ(listing.last_error, static_cast<DWORD>(ERROR_NO_MORE_FILES));

    const Listing empty = list_folder(path(L"sub"));
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.last_error, static_cast<DWORD>(ERROR_NO_MORE_FILES));

    const Listing missing = list_folder(path(L"missing"));
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.last_error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(WindowsProbe, FolderIsRemovedOnlyOnceEmpty) {
    const std::wstring folder = path(L"output");
    const std::wstring file = folder + L"\\depth.asc";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(write_file(file, "1"));

    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(DeleteFileW(folder.c_str()));  // a folder is not a file
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    EXPECT_TRUE(DeleteFileW(file.c_str())) << GetLastError();
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(RemoveDirectoryW(folder.c_str())) << GetLastError();
    EXPECT_FALSE(exists(folder));
}

// The link must read as a reparse point, and removing it must leave what it names alone.
void expect_link_removed_alone(const std::wstring& link, DWORD tag, const std::wstring& kept) {
    const DWORD attributes = GetFileAttributesW(link.c_str());
    EXPECT_EQ(attributes,
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    const std::wstring parent = link.substr(0, link.rfind(L'\\'));
    const std::wstring name = link.substr(link.rfind(L'\\') + 1);
    const Listing listing = list_folder(parent);
    ASSERT_EQ(listing.entries.count(name), 1u);
    EXPECT_EQ(listing.entries.at(name).reparse_tag, tag);

    EXPECT_TRUE(RemoveDirectoryW(link.c_str())) << GetLastError();
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(read_file(kept), "keep");
}

TEST_F(WindowsProbe, DirectorySymbolicLinkIsRemovedAsALink) {
    const std::wstring target = path(L"target");
    const std::wstring link = path(L"link");
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(write_file(target + L"\\kept.txt", "keep"));

    // Without the privilege or developer mode, Windows refuses: nothing to probe then.
    if (!CreateSymbolicLinkW(
            link.c_str(), target.c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        GTEST_SKIP() << "CreateSymbolicLinkW refused, error " << GetLastError();
    }
    if (!exists(link) && wine_version() != nullptr) {
        GTEST_SKIP() << "Wine " << wine_version()
                     << ": CreateSymbolicLinkW returned TRUE but made no link";
    }
    EXPECT_EQ(read_file(link + L"\\kept.txt"), "keep");
    expect_link_removed_alone(link, IO_REPARSE_TAG_SYMLINK, target + L"\\kept.txt");
}

// The mount-point form of the reparse data: both names in one buffer, each followed by a NUL.
// The Windows SDK keeps REPARSE_DATA_BUFFER to the driver kit; MinGW has it in <ntdef.h>.
std::vector<unsigned char> mount_point_buffer(const std::wstring& target) {
    const std::wstring substitute = L"\\??\\" + target;
    const size_t substitute_bytes = substitute.size() * sizeof(wchar_t);
    const size_t print_bytes = target.size() * sizeof(wchar_t);
    const size_t names_bytes = substitute_bytes + print_bytes + 2 * sizeof(wchar_t);
    const size_t names_at = offsetof(REPARSE_DATA_BUFFER, MountPointReparseBuffer.PathBuffer);
    std::vector<unsigned char> buffer(names_at + names_bytes, 0);
    auto* data = reinterpret_cast<REPARSE_DATA_BUFFER*>(buffer.data());
    data->ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    data->ReparseDataLength = static_cast<USHORT>(buffer.size() - REPARSE_DATA_BUFFER_HEADER_SIZE);
    auto& mount = data->MountPointReparseBuffer;
    mount.SubstituteNameOffset = 0;
    mount.SubstituteNameLength = static_cast<USHORT>(substitute_bytes);
    mount.PrintNameOffset = static_cast<USHORT>(substitute_bytes + sizeof(wchar_t));
    mount.PrintNameLength = static_cast<USHORT>(print_bytes);
    std::memcpy(&buffer[names_at], substitute.c_str(), substitute_bytes);
    std::memcpy(&buffer[names_at + mount.PrintNameOffset], target.c_str(), print_bytes);
    return buffer;
}

TEST_F(WindowsProbe, JunctionIsRemovedAsALink) {
    const std::wstring target = path(L"target");
    const std::wstring junction = path(L"junction");
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(write_file(target + L"\\kept.txt", "keep"));
    ASSERT_TRUE(CreateDirectoryW(junction.c_str(), nullptr));

    HANDLE folder = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<unsigned char> buffer = mount_point_buffer(target);
    DWORD returned = 0;
    const BOOL set =
        DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(folder);
    if (!set && wine_version() != nullptr) {
        GTEST_SKIP() << "Wine " << wine_version() << ": FSCTL_SET_REPARSE_POINT failed, error "
                     << error;
    }
    ASSERT_TRUE(set) << error;
    EXPECT_EQ(read_file(junction + L"\\kept.txt"), "keep");
    expect_link_removed_alone(junction, IO_REPARSE_TAG_MOUNT_POINT, target + L"\\kept.txt");
}

TEST_F(WindowsProbe, MoveFileExReplacesAnExistingFile) {
    const std::wstring fresh = path(L"depth.asc.tmp");
    const std::wstring current = path(L"depth.asc");
    ASSERT_TRUE(write_file(fresh, "new"));
    ASSERT_TRUE(write_file(current, "old"));

    // The C runtime's rename never replaces, hence MoveFileExW.
    EXPECT_NE(_wrename(fresh.c_str(), current.c_str()), 0);
    EXPECT_FALSE(MoveFileExW(fresh.c_str(), current.c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(read_file(current), "old");

    EXPECT_TRUE(MoveFileExW(fresh.c_str(), current.c_str(), MOVEFILE_REPLACE_EXISTING))
        << GetLastError();
    EXPECT_EQ(read_file(current), "new");
    EXPECT_FALSE(exists(fresh));
}

TEST_F(WindowsProbe, HeldFileRefusesSharingUntilClosed) {
    const std::wstring fresh = path(L"depth.asc.tmp");
    const std::wstring current = path(L"depth.asc");
    const DWORD share_modes[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE};
    for (const DWORD share : share_modes) {
        SCOPED_TRACE("share mode " + std::to_string(share));
        ASSERT_TRUE(write_file(fresh, "new"));
        ASSERT_TRUE(write_file(current, "old"));
        HANDLE held = CreateFileW(current.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();

        // Without FILE_SHARE_DELETE in the holder's mode, no one may delete or replace it.
        EXPECT_FALSE(DeleteFileW(current.c_str()));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(MoveFileExW(fresh.c_str(), current.c_str(), MOVEFILE_REPLACE_EXISTING));
        const DWORD error = GetLastError();
        EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) << error;
        std::printf("share mode %lu: MoveFileExW onto the held file failed with %lu\n", share,
                    error);
        if (share == 0) {
            HANDLE second = CreateFileW(current.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            EXPECT_EQ(second, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
            if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
        }
        EXPECT_EQ(read_file(fresh), "new");

        CloseHandle(held);
        EXPECT_TRUE(MoveFileExW(fresh.c_str(), current.c_str(), MOVEFILE_REPLACE_EXISTING))
            << GetLastError();
        EXPECT_EQ(read_file(current), "new");
    }
}

TEST_F(WindowsProbe, TextModeTurnsNewlinesIntoCrLf) {
    const std::wstring file = path(L"lines.txt");
    auto with_wfopen = [&](const wchar_t* mode) {
        FILE* out = _wfopen(file.c_str(), mode);
        if (out == nullptr) return false;
        std::fputs("a\nb\n", out);
        return std::fclose(out) == 0;
    };
    // The POSIX-style calls the Linux code uses: text mode too unless told otherwise.
    auto with_wopen = [&](int flags) {
        const int fd = _wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | flags, 0666);
        if (fd < 0) return false;
        const bool wrote = _write(fd, "a\nb\n", 4) == 4;
        return _close(fd) == 0 && wrote;
    };
    const struct {
        const char* how;
        std::function<bool()> write;
        std::string_view bytes;
    } cases[] = {
        {"_wfopen w", [&] { return with_wfopen(L"w"); }, "a\r\nb\r\n"},
        {"_wfopen wt", [&] { return with_wfopen(L"wt"); }, "a\r\nb\r\n"},
        {"_wfopen wb", [&] { return with_wfopen(L"wb"); }, "a\nb\n"},
        {"_wopen", [&] { return with_wopen(0); }, "a\r\nb\r\n"},
        {"_wopen _O_BINARY", [&] { return with_wopen(_O_BINARY); }, "a\nb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(c.write()) << errno;
        EXPECT_EQ(read_file(file), c.bytes);
    }

    // Reading in text mode undoes it.
    ASSERT_TRUE(write_file(file, "a\r\nb\r\n"));
    FILE* in = _wfopen(file.c_str(), L"r");
    ASSERT_NE(in, nullptr) << errno;
    char text[16] = {};
    const size_t got = std::fread(text, 1, sizeof text, in);
    std::fclose(in);
    EXPECT_EQ(std::string_view(text, got), "a\nb\n");
}

}  // namespace

namespace {

// NtCreateFile relative to `folder`, as the port opens and makes what a held folder holds.
NTSTATUS open_relative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share,
                       ULONG disposition, ULONG options, HANDLE* opened) {
    UNICODE_STRING object_name;
    object_name.Buffer = const_cast<wchar_t*>(name.data());
    object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    object_name.MaximumLength = object_name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status_block;
    return NtCreateFile(opened, access | SYNCHRONIZE, &attributes, &status_block, nullptr,
                        FILE_ATTRIBUTE_NORMAL, share, disposition,
                        options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

// FileRenameInformation: the file renamed through its handle to `name` in `folder`.
NTSTATUS rename_relative(HANDLE file, HANDLE folder, std::wstring_view name) {
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) +
                                      name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
    IO_STATUS_BLOCK status_block;
    return NtSetInformationFile(file, &status_block, rename, static_cast<ULONG>(buffer.size()),
                                FileRenameInformation);
}

// A folder held as the port holds one: no FILE_SHARE_DELETE.
HANDLE hold_folder(const std::wstring& path, DWORD share) {
    return CreateFileW(path.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

constexpr DWORD share_all_but_delete = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST_F(WindowsProbe, AFolderHeldWithoutSharingDeletionCannotBeRenamedOrRemoved) {
    const std::wstring folder = path(L"output");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    HANDLE held = hold_folder(folder, share_all_but_delete);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_FALSE(MoveFileExW(folder.c_str(), path(L"moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(RemoveDirectoryW(folder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    EXPECT_TRUE(MoveFileExW(folder.c_str(), path(L"moved").c_str(), 0)) << GetLastError();
}

// Windows refuses to rename a folder while something below it is open; then the folders above
// a held one are pinned as well.
TEST_F(WindowsProbe, AFolderAboveAHeldOneCannotBeRenamed) {
    const std::wstring above = path(L"case");
    ASSERT_TRUE(CreateDirectoryW(above.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((above + L"\\output").c_str(), nullptr));
    HANDLE held = hold_folder(above + L"\\output", share_all_but_delete);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    const BOOL moved = MoveFileExW(above.c_str(), path(L"moved").c_str(), 0);
    const DWORD error = GetLastError();
    CloseHandle(held);
    if (moved && wine_version() != nullptr) {
        MoveFileExW(path(L"moved").c_str(), above.c_str(), 0);
        GTEST_SKIP() << "Wine " << wine_version() << ": the folder above a held one was renamed";
    }
    EXPECT_FALSE(moved);
    EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) << error;
}

// Names are looked up in the folder the handle is on, wherever it has gone, ignoring letter
// case; an NT name is one name: "..", "x\\..\\y" and "/" are refused, not resolved.
TEST_F(WindowsProbe, NamesRelativeToAHandleAreFoundInItsFolderWhereverItIs) {
    const std::wstring folder = path(L"output");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    // Shared for deletion here, so that the folder can be moved while held.
    HANDLE held = hold_folder(folder, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(MoveFileExW(folder.c_str(), path(L"moved").c_str(), 0)) << GetLastError();

    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(open_relative(held, L"Grid.tmp", FILE_GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                            FILE_NON_DIRECTORY_FILE, &file),
              0);
    EXPECT_TRUE(exists(path(L"moved\\Grid.tmp")));
    EXPECT_FALSE(exists(folder));
    HANDLE again = INVALID_HANDLE_VALUE;
    EXPECT_EQ(open_relative(held, L"GRID.TMP", FILE_READ_ATTRIBUTES, 7, FILE_OPEN, 0, &again), 0);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    for (const std::wstring_view name : {L"..", L"x\\..\\Grid.tmp", L"sub/Grid.tmp"}) {
        HANDLE refused = INVALID_HANDLE_VALUE;
        EXPECT_EQ(open_relative(held, name, FILE_READ_ATTRIBUTES, 7, FILE_OPEN, 0, &refused),
                  static_cast<NTSTATUS>(0xC0000033))  // STATUS_OBJECT_NAME_INVALID
            << narrow(name);
        if (refused != INVALID_HANDLE_VALUE) CloseHandle(refused);
    }

    const NTSTATUS renamed = rename_relative(file, held, L"grid.asc");
    CloseHandle(file);
    CloseHandle(held);
    if (renamed != 0 && wine_version() != nullptr) {
        GTEST_SKIP() << "Wine " << wine_version() << ": the rename relative to a moved folder "
                     << "failed with NTSTATUS 0x" << std::hex << renamed;
    }
    EXPECT_EQ(renamed, 0);
    EXPECT_TRUE(exists(path(L"moved\\grid.asc")));
}

TEST_F(WindowsProbe, ARenameRelativeToAHeldFolderReplacesTheTarget) {
    const std::wstring folder = path(L"output");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(write_file(folder + L"\\grid.asc", "old"));
    HANDLE held = hold_folder(folder, share_all_but_delete);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    HANDLE file = INVALID_HANDLE_VALUE;
    ASSERT_EQ(open_relative(held, L"grid.tmp", FILE_GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                            FILE_NON_DIRECTORY_FILE, &file),
              0);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
    EXPECT_EQ(rename_relative(file, held, L"grid.asc"), 0);
    CloseHandle(file);
    CloseHandle(held);
    EXPECT_EQ(read_file(folder + L"\\grid.asc"), "new");
    EXPECT_FALSE(exists(folder + L"\\grid.tmp"));
}

// The port names what a handle is on by NtQueryObject: GetFinalPathNameByHandleW would do on
// Windows, but not under Wine past MAX_PATH.
TEST_F(WindowsProbe, AHandlesFullNameComesWhateverItsLength) {
    std::wstring folder = L"\\\\?\\" + root_;
    for (int level = 0; level < 50; ++level) {
        folder += L"\\level";
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << level << " " << GetLastError();
    }
    HANDLE held = hold_folder(folder, share_all_but_delete);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<unsigned char> buffer(1 << 16);
    ULONG needed = 0;
    ASSERT_EQ(NtQueryObject(held, ObjectNameInformation, buffer.data(),
                            static_cast<ULONG>(buffer.size()), &needed),
              0);
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    const std::wstring full(name->Buffer, name->Length / sizeof(wchar_t));
    EXPECT_GT(full.size(), 300u);
    EXPECT_EQ(full.substr(full.size() - 11), L"level\\level");
    const DWORD length = GetFinalPathNameByHandleW(held, nullptr, 0, 0);
    const DWORD error = GetLastError();
    CloseHandle(held);
    // The tear-down's path calls take no names this long.
    for (; folder.size() > root_.size() + 4; folder.resize(folder.rfind(L'\\')))
        ASSERT_TRUE(RemoveDirectoryW(folder.c_str())) << GetLastError();
    if (length == 0 && wine_version() != nullptr) {
        GTEST_SKIP() << "Wine " << wine_version()
                     << ": GetFinalPathNameByHandleW failed with error " << error;
    }
    EXPECT_GT(length, 300u);
}

}  // namespace
