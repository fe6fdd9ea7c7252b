// qmx-client-run: runs a client program of the automation server the way a
// user's machine would host it, but sealed off for a test:
//
//   qmx-client-run <qmx-regsvr> <libVornQMX4800.so> <client> [args...]
//
// It makes a class registry of its own (QMX_REGISTRY in a fresh temporary
// directory), registers the server there with qmx-regsvr, starts a simulated
// QMX4800 on a free loopback address (QMX_SIM_ADDRESS), runs the client and
// exits with the client's status, after unregistering and cleaning up.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sim/QmxSimulator.h"

extern char** environ;

namespace {

// The child's exit status, or 128 + signal, or 127 when it did not start.
int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "qmx-client-run: cannot start %s\n", argv[0]);
    return 127;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: qmx-client-run <qmx-regsvr> <server library> <client> [args...]\n");
    return 2;
  }
  const std::string regsvr = argv[1];
  const std::string server = argv[2];
  const std::vector<std::string> client(argv + 3, argv + argc);

  std::string dir = (std::filesystem::temp_directory_path() / "qmx-client-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("qmx-client-run: mkdtemp");
    return 1;
  }
  ::setenv("QMX_REGISTRY", dir.c_str(), 1);

  int status = 1;
  if (Run({regsvr, "register", "--user", server}) == 0) {
    qmx::sim::QmxSimulator device;
    std::string why;
    if (device.Start(&why)) {
      ::setenv("QMX_SIM_ADDRESS", device.AddressText().c_str(), 1);
      status = Run(client);
      device.Stop();
    } else {
      std::fprintf(stderr, "qmx-client-run: the simulated device did not start: %s\n", why.c_str());
    }
    if (Run({regsvr, "unregister", "--user", server}) != 0 && status == 0) status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
