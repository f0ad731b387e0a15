// Disk images as QEMU reads them: the locks that make a run exclusive, the
// format and every other file an image names (checked before QEMU is let
// near them), and the qemu-storage-daemon export that serves a non-raw
// image over NBD for the run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/outcome.h"

struct nbd_handle;

namespace setup {

// Takes, on the image or device open on `fd`, vlogo-setup's own exclusive
// lock and the locks a QEMU writer holds, then checks nobody else holds
// any: refused "in use by another vlogo-setup" or "by a running virtual
// machine". Never waits. The locks last while the descriptor is open, so
// that a machine started during the run is refused by QEMU itself.
tools::Status LockForRun(int fd);

// Whether another vlogo-setup holds its lock on the file open on `fd`.
bool HeldBySetup(int fd);

// The image open on `fd`, also reached by name inside its own folder
// (`folderFd`, held open for the run), so that QEMU finds the files it
// names beside it.
struct ImageFile {
    int fd = -1;
    int folderFd = -1;
    std::string name;        // inside the folder
    std::string folderPath;  // the folder's real path, for messages
    std::string QemuName() const;  // "/proc/self/fd/FOLDER/NAME": for a VMDK whose extents lie beside it
};

// Another file the image names: a backing file, an external data file, a
// VMDK extent.
struct NamedFile {
    std::string name;  // as the user would write it
    bool written = false;
    std::string backingFormat;  // for a file of the backing chain: its format
    int fd = -1;  // an O_PATH descriptor on what was checked
    dev_t device = 0;
    ino_t inode = 0;
};

struct ImageFacts {
    std::string format;        // as QEMU names it: "raw", "qcow2", "vmdk", ...
    std::string unwritable;    // what keeps QEMU from changing it in place, or ""
    std::vector<NamedFile> others;
    std::string qemuName;      // what QEMU is given for the image: "/proc/self/fd/N" of the descriptor checked
                               // (a VMDK with extents beside it: ImageFile::QemuName)
    std::string dataFile;      // "/proc/self/fd/N" of the top image's external data file, or ""
    std::vector<std::size_t> backingChain;  // the backing files, nearest first, as places in `others`
};

// Reads what the image is and names (qemu-img info --backing-chain) and
// checks each other file: a device, FIFO or socket is refused, and so is a
// file outside the image's folder unless `allowOutside`; run as root, so is
// a file the image's owner could not read (or, where written, write).
tools::Outcome<ImageFacts> ReadImage(const ImageFile& image, bool forWriting, bool allowOutside);

void CloseNamedFiles(ImageFacts& facts);

// The VMDK descriptor beside the image that names it as one of its
// extents ("win98.vmdk" for win98-s001.vmdk or win98-flat.vmdk), or "".
std::string DescriptorNaming(const ImageFile& image);

// A non-raw image served by qemu-storage-daemon over NBD on a unix socket
// in a private folder, for the run.
struct Export {
    pid_t daemon = 0;
    std::string folder;   // private: the sockets (NBD, the monitor) and the daemon's log
    std::string uri;      // "nbd+unix:///disk?socket=FOLDER/nbd"
    nbd_handle* nbd = nullptr;  // connected to it
    int monitor = -1;     // a read-only export that can be made writable: this run's end of its monitor
    std::string reopened; // the options (a JSON array) that make its nodes writable
    mutable bool endTold = false;  // its daemon's end was given as a failure already
};

// Starts the export: read-only (QEMU opens the image read-only, and
// changes nothing), or writable. A read-only export `reopenable` can later
// be made writable by MakeExportWritable, in the same daemon.
tools::Outcome<Export> StartExport(const ImageFile& image, const ImageFacts& facts, bool writable,
                                   bool reopenable = false);

// The read-only export made writable: QEMU reopens the image writable (its
// first writable open) and serves it over NBD again (`uri`, `nbd`).
tools::Status MakeExportWritable(Export& exported, const std::string& format);

// Whether the daemon is still running: a failure names how it ended.
tools::Status ExportAlive(const Export& exported);

// Ends the export (the daemon writes the image back) and removes its folder.
tools::Status EndExport(Export& exported);

}  // namespace setup
