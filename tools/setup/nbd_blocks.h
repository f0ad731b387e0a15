// A disk served over NBD (QEMU's export of an image, or an NBD URI a user
// names: nbdkit, qemu-nbd, a hypervisor), read, written and flushed through
// libnbd as the run's Blocks.
#pragma once

#include <functional>
#include <string>

#include "common/outcome.h"
#include "setup/blocks.h"

struct nbd_handle;

namespace setup {

// Whether the target names an NBD disk ("nbd://", "nbds://", "nbd+unix://", ...).
bool IsNbdUri(const std::string& target);

// Loads libnbd now rather than at the first connection: done while a
// daemon starts, its load (some 3 ms) costs the run nothing.
void LoadNbdLibrary();

// Connects to `uri` (libnbd's words for a failure, in one line).
tools::Outcome<nbd_handle*> ConnectNbd(const std::string& uri);
// Export `name` over a socket already connected to its server (libnbd's from then on).
tools::Outcome<nbd_handle*> ConnectNbdSocket(int fd, const std::string& name);

// The connected disk's Blocks. `realCause`, when given, names what makes a
// request fail before the server's words are used (a daemon that died).
Blocks NbdBlocks(nbd_handle* nbd, std::function<tools::Status()> realCause);

// Whether the server accepts writes, and flushes them.
bool NbdWritable(nbd_handle* nbd);
bool NbdFlushes(nbd_handle* nbd);

// Ends the connection (a clean shutdown first); `nbd` may be null.
void CloseNbd(nbd_handle* nbd);

}  // namespace setup
