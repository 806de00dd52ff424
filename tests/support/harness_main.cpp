// perivo-harness: Perivo's own start-up, threads and listeners on the
// recording window shell, driven by JSON lines. Test-only.
//
// In:  {"id":N,"command":"NAME","args":{...}}   runs a page command
//      {"id":N,"menu":"ITEM-ID"}                 chooses a status-bar menu item
// Out: {"id":N,"ok":VALUE} / {"id":N,"error":"TEXT"}, and as they happen
//      {"event":..,"payload":..}, {"title":..}, {"tooltip":..},
//      {"notify":{"title":..,"body":..}}, {"window":"LABEL","op":..,...}.
// Ends with status 0 on the menu item "quit" or at the end of standard input,
// as that item does; its last line, once the program's threads are joined,
// is {"threads_left":[NAME,...]}, the threads still running then besides the
// main one (the input reader "pv-harness-in" may be among them).
//
// With --contract it starts nothing and prints one line instead,
// {"commands":{"NAME":{"KEY":"TYPE",...},...},"events":[...]}: every page
// command with its arguments' types and every page event the program knows,
// for the test that holds the page's contract to them.
#include <cstdio>
#include <pthread.h>
#include <iostream>
#include <string>
#include <thread>

#include "support/recording_shell.hpp"
#include "app/app.hpp"
#include "app/commands.hpp"
#include "app/page_events.hpp"

namespace {

using perivo::Json;

void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void read_input(perivo::RecordingShell* shell) {
    // Named like the program's own threads: only the main thread carries the
    // program's name.
    pthread_setname_np(pthread_self(), "pv-harness-in");
    try {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            auto parsed = perivo::parse_json(line);
            const Json* msg = parsed.ok() ? &parsed.value() : nullptr;
            if (msg == nullptr || !msg->is_object() || !msg->contains("id")) {
                write_line(perivo::to_compact(Json{{"error", "unreadable input line"}}));
                continue;
            }
            const std::uint64_t id = (*msg)["id"].is_number_unsigned() ? (*msg)["id"].get<std::uint64_t>() : 0;
            if (msg->contains("command") && (*msg)["command"].is_string()) {
                Json args = msg->contains("args") ? (*msg)["args"] : Json::object();
                const std::string label = msg->contains("window") && (*msg)["window"].is_string()
                                              ? (*msg)["window"].get<std::string>()
                                              : "panel";
                shell->post_command(id, (*msg)["command"].get<std::string>(), std::move(args), label);
            } else if (msg->contains("menu") && (*msg)["menu"].is_string()) {
                shell->post_menu(id, (*msg)["menu"].get<std::string>());
            } else {
                write_line(perivo::to_compact(Json{{"error", "unreadable input line"}}));
            }
        }
    } catch (...) {
    }
    // Queued behind the input already read, and ended as the menu's quit
    // ends the program, so every line is answered first.
    shell->post_quit();
}

Json contract_names() {
    Json commands = Json::object();
    for (const perivo::PageCommandShape& command : perivo::page_command_shapes()) {
        Json arguments = Json::object();
        for (const auto& arg : command.arguments) arguments[std::string(arg.key)] = std::string(arg.type);
        commands[std::string(command.name)] = std::move(arguments);
    }
    Json events = Json::array();
    for (std::string_view name : perivo::page_event::kAll) events.push_back(std::string(name));
    return Json{{"commands", std::move(commands)}, {"events", std::move(events)}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--contract") {
        write_line(perivo::to_compact(contract_names()));
        return 0;
    }
    perivo::program_entry(
        [](const perivo::ApplicationContext& context) -> perivo::Result<std::unique_ptr<perivo::Shell>, perivo::Error> {
            auto shell = std::make_unique<perivo::RecordingShell>(context, write_line);
            // Blocked on standard input until the process ends, which ends it.
            std::thread(read_input, shell.get()).detach();
            return std::unique_ptr<perivo::Shell>(std::move(shell));
        });
}
