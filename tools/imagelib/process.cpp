/*
 * Starts a child process with its output and error streams on two pipes, collects both until they
 * close, then waits for the exit status. A failure to start is thrown, while a program that ran
 * and failed is reported through exit_code, so callers must check it.
 */
#include "tools/imagelib/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/imagelib/error.h"

extern char** environ;

namespace imagelib {

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& cwd) {
  std::vector<char*> args;
  // The pointers borrow from argv, which must stay unchanged until the spawn; the list must end in
  // a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original pipe ends in the child; the copies made by dup2 stay open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0)
    throw ImageError(ErrorKind::kLink, std::string("cannot make a pipe: ") + strerror(errno));
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw ImageError(ErrorKind::kLink, std::string("cannot make a pipe: ") + strerror(err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid;
  // argv must hold at least the program's name.
  const bool search = argv[0].find('/') == std::string::npos;
  const int err = search ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                         : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads below would never see end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (err != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw ImageError(ErrorKind::kLink, "cannot run " + argv[0] + ": " + strerror(err));
  }

  // Both pipes at once, so that neither fills up while we wait on the other.
  ProcessResult result{0, {}, {}};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, a hang-up included, so leftover output is drained before read
      // returns 0. A closed stream has fd -1, which poll ignores.
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // Waiting also reaps the child; a signal that interrupts the wait just repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by signal 11 gives 139.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace imagelib
