// Stand-ins for programs that exist only on macOS (osascript, open, the cmux
// tool): small shell scripts that record every call (program name, the
// environment variables a caller may set, the arguments) and answer with the
// output, exit status and delay a test chose for them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.hpp"

namespace perivo::testing {

struct FakeCall {
    std::string program;
    std::string cmux_quiet;   // CMUX_QUIET as the program saw it
    std::string cmux_socket;  // CMUX_SOCKET_PATH as the program saw it
    std::vector<std::string> args;
};

class RecordingFakes {
public:
    // The folder that goes first on PATH.
    std::filesystem::path bin() const { return dir_ / "bin"; }

    RecordingFakes() { std::filesystem::create_directories(bin()); }

    // Writes the fake `name` at `path` (default: in bin()).
    void install(const std::string& name, std::filesystem::path path = {}) {
        if (path.empty()) path = bin() / name;
        std::filesystem::create_directories(path.parent_path());
        const std::string d = dir_.path().string();
        write_script(
            path, "name=" + name +
                      "\n"
                      "key=$name\n"
                      "for a in \"$@\"; do case \"$a\" in identify|focus-window|select-workspace|focus-panel) "
                      "key=\"$name.$a\"; break;; esac; done\n"
                      "{ printf '%s\\036%s\\036%s' \"$name\" \"${CMUX_QUIET-}\" \"${CMUX_SOCKET_PATH-}\"; "
                      "for a in \"$@\"; do printf '\\036%s' \"$a\"; done; printf '\\035'; } >>'" +
                      d +
                      "/calls'\n"
                      "answer() { if [ -e '" +
                      d + "/'\"$key.$1\" ]; then echo '" + d +
                      "/'\"$key.$1\"; "
                      "else echo '" +
                      d +
                      "/'\"$name.$1\"; fi; }\n"
                      "f=$(answer delay); [ -e \"$f\" ] && sleep \"$(cat \"$f\")\"\n"
                      "f=$(answer hold); n=0; while [ -e \"$f\" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n+1)); done\n"
                      "f=$(answer out); [ -e \"$f\" ] && cat \"$f\"\n"
                      "f=$(answer err); [ -e \"$f\" ] && cat \"$f\" >&2\n"
                      "f=$(answer status); [ -e \"$f\" ] && exit \"$(cat \"$f\")\"\n"
                      "exit 0\n");
    }

    // The answer of `key` ("open", or "cmux.identify" for one cmux command).
    void answer(const std::string& key, const std::string& out, int status = 0, const std::string& err = "",
                const std::string& delay = "") {
        write_text(dir_ / (key + ".out"), out);
        write_text(dir_ / (key + ".err"), err);
        write_text(dir_ / (key + ".status"), std::to_string(status));
        std::filesystem::remove(dir_ / (key + ".delay"));
        if (!delay.empty()) write_text(dir_ / (key + ".delay"), delay);
    }

    // Calls of `key` wait (up to a minute) until `release(key)`.
    void hold(const std::string& key) { write_text(dir_ / (key + ".hold"), ""); }
    void release(const std::string& key) { std::filesystem::remove(dir_ / (key + ".hold")); }

    std::vector<FakeCall> calls() const {
        std::vector<FakeCall> out;
        const std::string text = read_text(dir_ / "calls");
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\035', start)) != std::string::npos; start = end + 1) {
            std::vector<std::string> fields;
            const std::string record = text.substr(start, end - start);
            std::size_t from = 0;
            for (std::size_t sep; (sep = record.find('\036', from)) != std::string::npos; from = sep + 1) {
                fields.push_back(record.substr(from, sep - from));
            }
            fields.push_back(record.substr(from));
            FakeCall call{fields.at(0), fields.at(1), fields.at(2), {fields.begin() + 3, fields.end()}};
            out.push_back(std::move(call));
        }
        return out;
    }

private:
    TempDir dir_;
};

}  // namespace perivo::testing
