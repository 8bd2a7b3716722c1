// Stands in for ShellExecute ("open") and WinExec. Both start a program
// from an argument vector, never through a shell, detached from the caller
// (a session of its own, standard input and output on /dev/null), so the
// caller neither waits for it nor collects it.
#pragma once

#include <string>
#include <vector>

namespace os {

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// ShellExecute's results: above 32 is success.
constexpr int kShellOk = 42;
constexpr int SE_ERR_FNF = 2;
constexpr int SE_ERR_NOASSOC = 31;

// Verb "open" on a URL or file: runs the program that ZEM_BROWSER names,
// else xdg-open, with the target as its one argument. SE_ERR_FNF when that
// program cannot be started, SE_ERR_NOASSOC for any other verb.
int ShellExecute(const std::string& verb, const std::string& target, int show);

// Starts argv[0] with its arguments; above 31 when it started, 2 when it
// could not. Like WinExec, returns once the started program has a window
// waiting for messages (a window registered in window_registry.h), once it
// ended, or after timeoutMs.
unsigned WinExec(const std::vector<std::string>& argv, int show, unsigned timeoutMs = 10000);

// Starts argv[0] (looked up on PATH when it has no "/") detached; its pid, or -1 when it could not be started.
int SpawnDetached(const std::vector<std::string>& argv);

}  // namespace os
