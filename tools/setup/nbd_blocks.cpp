// Blocks over libnbd: each request whole or one line naming the request
// that failed and why.
#include "setup/nbd_blocks.h"

#include <libnbd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace setup {

using tools::Failure;
using tools::Ok;
using tools::Outcome;
using tools::Status;

namespace {

std::string NbdError() {
    int error = nbd_get_errno();
    const char* text = nbd_get_error();
    std::string words = text != nullptr ? text : "";
    // libnbd names its own call first ("nbd_pread: "); the request is said by the caller.
    if (words.compare(0, 4, "nbd_") == 0 && words.find(": ") != std::string::npos) words.erase(0, words.find(": ") + 2);
    // The server's errno says it best ("Input/output error"); libnbd's own words otherwise.
    if (error != 0 && words.find(std::strerror(error)) != std::string::npos) return std::strerror(error);
    if (words.empty()) words = error != 0 ? std::strerror(error) : "failed";
    return words;
}

}  // namespace

bool IsNbdUri(const std::string& target) {
    for (const char* scheme : {"nbd://", "nbds://", "nbd+unix://", "nbds+unix://", "nbd+vsock://", "nbds+vsock://"})
        if (target.compare(0, std::strlen(scheme), scheme) == 0) return true;
    return false;
}

Outcome<nbd_handle*> ConnectNbd(const std::string& uri) {
    nbd_handle* nbd = nbd_create();
    if (nbd == nullptr) return Failure{"libnbd cannot start: " + NbdError()};
    // A URI names a server, never a program to run or a local file to read.
    nbd_set_uri_allow_local_file(nbd, false);
    if (nbd_connect_uri(nbd, uri.c_str()) != 0) {
        std::string why = NbdError();
        nbd_close(nbd);
        return Failure{"cannot be reached over NBD: " + why};
    }
    return nbd;
}

Outcome<nbd_handle*> ConnectNbdSocket(int fd, const std::string& name) {
    nbd_handle* nbd = nbd_create();
    if (nbd == nullptr) {
        close(fd);
        return Failure{"libnbd cannot start: " + NbdError()};
    }
    // The socket is libnbd's from here, closed with the handle.
    if (nbd_set_export_name(nbd, name.c_str()) != 0 || nbd_connect_socket(nbd, fd) != 0) {
        std::string why = NbdError();
        nbd_close(nbd);
        return Failure{"cannot be reached over NBD: " + why};
    }
    return nbd;
}

bool NbdWritable(nbd_handle* nbd) { return nbd_is_read_only(nbd) == 0; }
bool NbdFlushes(nbd_handle* nbd) { return nbd_can_flush(nbd) == 1; }

Blocks NbdBlocks(nbd_handle* nbd, std::function<Status()> realCause) {
    Blocks blocks;
    int64_t size = nbd_get_size(nbd);
    blocks.size = size > 0 ? static_cast<uint64_t>(size) : 0;
    uint64_t end = blocks.size;
    auto failed = [nbd, realCause](const std::string& request) -> std::string {
        std::string why = NbdError();
        // A server killed drops the connection a moment before its end can
        // be seen: with the connection gone, the cause is given a second.
        for (int waited = 0; realCause; waited += 10) {
            if (auto cause = realCause(); !cause) return cause.why();
            if (waited >= 1000 || nbd_aio_is_dead(nbd) != 1) break;
            usleep(10000);
        }
        return "the NBD server failed " + request + ": " + why;
    };
    // New bytes go out at once and are answered later (writeLater): each
    // round trip to the server is not waited for in turn. All of them are
    // answered before a read, a flush, any other write, or one over the same
    // bytes (a server may carry out requests in flight in any order); the
    // first that failed is said then, and that request is not made.
    struct Written {
        int64_t cookie;
        uint64_t offset;
        std::string bytes;
    };
    static constexpr std::size_t Piece = 32u << 20;
    auto pending = std::make_shared<std::vector<Written>>();
    auto answered = [nbd, failed, pending]() -> Status {
        std::string why;
        for (const Written& write : *pending) {
            int done;
            while ((done = nbd_aio_command_completed(nbd, static_cast<uint64_t>(write.cookie))) == 0)
                if (nbd_poll(nbd, -1) < 0) {
                    done = -1;
                    break;
                }
            if (done < 0 && why.empty())
                why = failed("a write of " + std::to_string(write.bytes.size()) + " bytes at byte " +
                             std::to_string(write.offset));
        }
        pending->clear();
        if (!why.empty()) return Failure{why};
        return Ok();
    };
    // Any other write is held a moment: the next one that carries on from
    // it or falls within it joins it (a folder's entries one after another,
    // one sector written again and again), so that each makes no round trip
    // of its own. It goes out before anything else is done, which says its
    // failure first, and that request is not made.
    struct Held {
        uint64_t offset = 0;
        std::string bytes;  // whole blocks
    };
    auto held = std::make_shared<Held>();
    auto sendHeld = [nbd, failed, held]() -> Status {
        std::string bytes;
        bytes.swap(held->bytes);
        for (std::size_t done = 0; done < bytes.size();) {
            std::size_t part = std::min(Piece, bytes.size() - done);
            if (nbd_pwrite(nbd, bytes.data() + done, part, held->offset + done, 0) != 0)
                return Failure{failed("a write of " + std::to_string(part) + " bytes at byte " +
                                      std::to_string(held->offset + done))};
            done += part;
        }
        return Ok();
    };
    auto settled = [sendHeld, answered]() -> Status {
        Status sent = sendHeld();
        Status written = answered();
        if (!sent) return sent;
        return written;
    };
    // Requests go whole-block as the server asks (its minimum block size,
    // 512 bytes for a VHDX: libnbd refuses others), at most 32 MiB each; an
    // unaligned write reads the blocks at its edges first.
    int64_t minimum = nbd_get_block_size(nbd, LIBNBD_SIZE_MINIMUM);
    uint64_t unit = minimum > 1 && minimum <= 65536 ? static_cast<uint64_t>(minimum) : 1;
    auto readAligned = [nbd, failed, settled](uint64_t offset, std::string& bytes) -> Status {
        if (auto written = settled(); !written) return written;
        for (std::size_t done = 0; done < bytes.size();) {
            std::size_t part = std::min(Piece, bytes.size() - done);
            if (nbd_pread(nbd, bytes.data() + done, part, offset + done, 0) != 0)
                return Failure{failed("a read of " + std::to_string(part) + " bytes at byte " +
                                      std::to_string(offset + done))};
            done += part;
        }
        return Ok();
    };
    auto span = [unit, end](uint64_t offset, std::size_t count, uint64_t* first, uint64_t* last) {
        *first = offset / unit * unit;
        *last = std::min<uint64_t>((offset + count + unit - 1) / unit * unit, end);
    };
    blocks.read = [end, span, readAligned](uint64_t offset, std::size_t count) -> Outcome<std::string> {
        if (offset > end || count > end - offset)
            return Failure{"a read of " + std::to_string(count) + " bytes at byte " + std::to_string(offset) +
                           " lies past the disk's end (" + std::to_string(end) + " bytes)"};
        uint64_t first, last;
        span(offset, count, &first, &last);
        std::string bytes(last - first, '\0');
        if (auto got = readAligned(first, bytes); !got) return Failure{got.why()};
        return bytes.substr(offset - first, count);
    };
    auto whole = [end, span, readAligned](uint64_t offset, const std::string& bytes, uint64_t* first,
                                          uint64_t* last) -> Outcome<std::string> {
        if (offset > end || bytes.size() > end - offset)
            return Failure{"a write of " + std::to_string(bytes.size()) + " bytes at byte " + std::to_string(offset) +
                           " lies past the disk's end (" + std::to_string(end) + " bytes)"};
        span(offset, bytes.size(), first, last);
        if (*first == offset && *last == offset + bytes.size()) return bytes;
        std::string blocks(*last - *first, '\0');
        if (auto got = readAligned(*first, blocks); !got) return Failure{got.why()};
        blocks.replace(offset - *first, bytes.size(), bytes);
        return blocks;
    };
    blocks.write = [whole, held, sendHeld, answered](uint64_t offset, const std::string& bytes) -> Status {
        if (auto written = answered(); !written) return written;
        uint64_t first, last;
        auto aligned = whole(offset, bytes, &first, &last);
        if (!aligned) return Failure{aligned.why()};
        uint64_t heldEnd = held->offset + held->bytes.size();
        if (!held->bytes.empty() && first >= held->offset && first <= heldEnd) {
            // Within or right after what is held: one write.
            if (last > heldEnd) held->bytes.resize(last - held->offset);
            held->bytes.replace(first - held->offset, aligned->size(), *aligned);
            return Ok();
        }
        if (auto sent = sendHeld(); !sent) return sent;
        held->offset = first;
        held->bytes = std::move(*aligned);
        return Ok();
    };
    blocks.writeLater = [nbd, failed, whole, pending, answered, held, sendHeld](uint64_t offset,
                                                                               const std::string& bytes) -> Status {
        uint64_t first, last;
        auto aligned = whole(offset, bytes, &first, &last);
        if (!aligned) return Failure{aligned.why()};
        if (!held->bytes.empty() && first < held->offset + held->bytes.size() && held->offset < last)
            if (auto sent = sendHeld(); !sent) return sent;
        for (const Written& write : *pending)
            if (write.offset < last && first < write.offset + write.bytes.size()) {
                if (auto written = answered(); !written) return written;
                break;
            }
        for (std::size_t done = 0; done < aligned->size();) {
            std::size_t part = std::min(Piece, aligned->size() - done);
            pending->push_back({0, first + done, aligned->substr(done, part)});
            Written& write = pending->back();
            write.cookie = nbd_aio_pwrite(nbd, write.bytes.data(), part, write.offset, nbd_completion_callback{}, 0);
            if (write.cookie < 0) {
                std::string why = failed("a write of " + std::to_string(part) + " bytes at byte " +
                                         std::to_string(write.offset));
                pending->pop_back();
                answered();
                return Failure{why};
            }
            done += part;
        }
        return Ok();
    };
    blocks.flush = [nbd, failed, settled]() -> Status {
        if (auto written = settled(); !written) return written;
        if (nbd_flush(nbd, 0) != 0) return Failure{failed("a flush")};
        return Ok();
    };
    return blocks;
}

void CloseNbd(nbd_handle* nbd) {
    if (nbd == nullptr) return;
    nbd_shutdown(nbd, 0);
    nbd_close(nbd);
}

}  // namespace setup
