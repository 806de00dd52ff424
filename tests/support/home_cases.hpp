// The values of HOME that give no home folder, with the texts that say why,
// and a working folder to run in that must come out of a test as it went in.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace perivo::testing {

struct UnusableHome {
    const char* name;
    std::optional<std::string> value;  // none: HOME unset
    std::string english;
    std::string korean;
};

inline std::vector<UnusableHome> unusable_homes() {
    return {
        {"unset", std::nullopt, "HOME isn't set, so Perivo has no home folder to use",
         "HOME 이 설정되지 않아서 쓸 홈 폴더가 없어요"},
        {"empty", "", "HOME is empty, so Perivo has no home folder to use", "HOME 이 비어 있어서 쓸 홈 폴더가 없어요"},
        {"relative", "proj", "HOME (proj) isn't an absolute path, so Perivo has no home folder to use",
         "HOME (proj) 이 절대 경로가 아니라서 쓸 홈 폴더가 없어요"},
        {"dot", ".", "HOME (.) isn't an absolute path, so Perivo has no home folder to use",
         "HOME (.) 이 절대 경로가 아니라서 쓸 홈 폴더가 없어요"},
        {"not UTF-8", "/home/d\xFF", "HOME isn't valid UTF-8 text, so Perivo has no home folder to use",
         "HOME 이 올바른 UTF-8 텍스트가 아니라서 쓸 홈 폴더가 없어요"},
    };
}

inline void set_home(ScopedEnv& env, const UnusableHome& home) {
    if (home.value) {
        env.set("HOME", *home.value);
    } else {
        env.unset("HOME");
    }
}

// Every entry below `root`: a file with its bytes, a folder as "/", a link
// as "-> target". Equal before and after: nothing was written there.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "/";
        } else {
            tree[name] = read_text(entry.path());
        }
    }
    return tree;
}

// Runs the scope in a fresh temporary folder, and goes back after.
class ScopedWorkingDir {
public:
    ScopedWorkingDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~ScopedWorkingDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::filesystem::path old_;
};

}  // namespace perivo::testing
