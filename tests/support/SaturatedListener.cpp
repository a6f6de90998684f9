#include "SaturatedListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SaturatedListener::SaturatedListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 0) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  pollfd wait{filler_, POLLOUT, 0};
  int error = -1;
  socklen_t errorLength = sizeof error;
  if (::poll(&wait, 1, 2000) == 1 && ::getsockopt(filler_, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 &&
      error == 0)
    port_ = ntohs(address.sin_port);
}

SaturatedListener::~SaturatedListener() {
  if (filler_ >= 0) ::close(filler_);
  if (listener_ >= 0) ::close(listener_);
}
