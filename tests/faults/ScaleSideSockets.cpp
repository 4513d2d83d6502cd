#include "faults/ScaleSideSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace scale::testing {

int SocketIn(const std::string& namespaceFile, int type, const std::string& address,
             uint16_t port) {
  int made = -1;
  // A thread of its own enters the namespace: a socket stays in the one it
  // was made in, whichever thread uses it later.
  std::thread([&] {
    const int space = open(namespaceFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (space < 0) return;
    if (setns(space, CLONE_NEWNET) == 0) made = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    close(space);
  }).join();
  if (made < 0 || address.empty()) return made;
  const int reuse = 1;
  setsockopt(made, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      bind(made, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    close(made);
    return -1;
  }
  return made;
}

}  // namespace scale::testing
