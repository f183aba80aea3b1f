// A child process for tests whose behaviour is picked by its arguments, read as a sequence of
// commands run in order:
//   echo TEXT     write TEXT and a newline to standard output
//   stderr TEXT   write TEXT and a newline to standard error
//   bytes HEX     write raw bytes (hexadecimal) to standard output
//   cat           copy standard input to standard output until it closes
//   env NAME      write the value of environment variable NAME (empty when unset)
//   cwd           write the working folder
//   sleep MS      wait MS milliseconds
//   exit CODE     exit with CODE
//   crash         abort (killed by a signal)
//   hang          sleep until killed
// With no exit command the program exits with 0.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    std::ios::sync_with_stdio(false);
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        const auto argument = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "fake_child: " << command << " needs an argument\n";
                std::exit(64);
            }
            return argv[++i];
        };
        if (command == "echo") {
            std::cout << argument() << '\n' << std::flush;
        } else if (command == "stderr") {
            std::cerr << argument() << '\n' << std::flush;
        } else if (command == "bytes") {
            const std::string hex = argument();
            for (size_t j = 0; j + 1 < hex.size(); j += 2) {
                std::cout.put(static_cast<char>(std::stoi(hex.substr(j, 2), nullptr, 16)));
            }
            std::cout << std::flush;
        } else if (command == "cat") {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::cout << line << '\n' << std::flush;
            }
        } else if (command == "env") {
            const char *value = std::getenv(argument().c_str());
            std::cout << (value ? value : "") << '\n' << std::flush;
        } else if (command == "cwd") {
            std::cout << std::filesystem::current_path().string() << '\n' << std::flush;
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(argument())));
        } else if (command == "exit") {
            std::cout << std::flush;
            return std::stoi(argument());
        } else if (command == "crash") {
            std::cout << std::flush;
            std::abort();
        } else if (command == "hang") {
            std::cout << std::flush;
            while (true) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        } else {
            std::cerr << "fake_child: unknown command " << command << '\n';
            return 64;
        }
    }
    return 0;
}
