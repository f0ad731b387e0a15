// mklogo's file input and output: bounded reads, and output that replaces
// only what it may.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/outcome.h"

namespace mklogo {

struct FileStart {
    std::vector<uint8_t> bytes;  // at most the limit
    bool tooLarge = false;       // the file goes on past it
};

// Reads at most `limit` bytes of `path`; a longer file is not read further.
// Opens without blocking and reads only a regular file (after links): fails
// for a folder, a FIFO, a device or a socket, a missing or refused file.
tools::Outcome<FileStart> ReadFileUpTo(const std::string& path, std::size_t limit);

struct CloseStream {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};

struct OpenedFile {
    std::unique_ptr<std::FILE, CloseStream> stream;  // at its start
    long long size = 0;                              // when it was opened
};

// Opens `path` to be read as a stream, with the same checks as ReadFileUpTo
// (a regular file, after links, opened without blocking); nothing is read.
tools::Outcome<OpenedFile> OpenForReading(const std::string& path);

// Writes `bytes` to `path` ("-": standard output) by way of a temporary file
// beside it, so a failure leaves no partial file. A link is followed and
// what it names is replaced; only a regular file is ever replaced, and it
// keeps its mode (and, for root, its owner); a new file gets 0666 under the
// umask. Anything else (a device, a FIFO, a folder) is refused and left as
// it was.
tools::Status WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes);

// From here on SIGINT, SIGTERM and SIGHUP remove a temporary file in the
// making before they end the tool.
void RemoveTemporaryFilesOnSignals();

}  // namespace mklogo
