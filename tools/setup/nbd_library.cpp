// libnbd's calls, the library loaded only when a run first reaches a disk
// over NBD (QEMU's export of an image, or an NBD URI): linked in, its TLS
// and XML libraries cost every run some 2 ms at start, more than the rest
// of an install on a raw image. Each call finds its function once.
#include <dlfcn.h>
#include <libnbd.h>

#include <cerrno>
#include <string>

namespace {

void* Library() {
    // RTLD_NOW resolves the library's functions at load, so one that cannot be resolved fails here
    // and not in the middle of a request.
    static void* library = dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Why the library could not be had, in the words nbd_get_error gives.
const char* Missing() {
    static std::string why;
    if (why.empty()) {
        // dlerror hands out an error once and then forgets it, so the text is kept; the static
        // also keeps the returned pointer valid.
        const char* error = dlerror();
        why = std::string("libnbd (Debian's libnbd0) cannot be loaded") + (error ? ": " + std::string(error) : "");
    }
    return why.c_str();
}

template <typename Function>
Function Find(const char* name) {
    void* library = Library();
    // Searching by handle finds libnbd's own function; a search of the whole program could find
    // the wrapper of the same name, which would then call itself.
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

}  // namespace

namespace setup {

// The result is dropped: a failed load is remembered and comes out at the first nbd_create.
void LoadNbdLibrary() { Library(); }

}  // namespace setup

extern "C" {

struct nbd_handle* nbd_create(void) {
    static auto call = Find<struct nbd_handle* (*)(void)>("nbd_create");
    return call ? call() : nullptr;
}

void nbd_close(struct nbd_handle* h) {
    static auto call = Find<void (*)(struct nbd_handle*)>("nbd_close");
    if (call) call(h);
}

const char* nbd_get_error(void) {
    static auto call = Find<const char* (*)(void)>("nbd_get_error");
    return call ? call() : Missing();
}

int nbd_get_errno(void) {
    static auto call = Find<int (*)(void)>("nbd_get_errno");
    // NbdError shortens its message to this errno's text when the words contain it. ENOSYS's text
    // is not in Missing's, so the full reason is kept.
    return call ? call() : ENOSYS;
}

int nbd_set_uri_allow_local_file(struct nbd_handle* h, bool allow) {
    static auto call = Find<int (*)(struct nbd_handle*, bool)>("nbd_set_uri_allow_local_file");
    return call ? call(h, allow) : -1;
}

int nbd_connect_uri(struct nbd_handle* h, const char* uri) {
    static auto call = Find<int (*)(struct nbd_handle*, const char*)>("nbd_connect_uri");
    return call ? call(h, uri) : -1;
}

int nbd_connect_socket(struct nbd_handle* h, int sock) {
    static auto call = Find<int (*)(struct nbd_handle*, int)>("nbd_connect_socket");
    return call ? call(h, sock) : -1;
}

int nbd_set_export_name(struct nbd_handle* h, const char* export_name) {
    static auto call = Find<int (*)(struct nbd_handle*, const char*)>("nbd_set_export_name");
    return call ? call(h, export_name) : -1;
}

int nbd_is_read_only(struct nbd_handle* h) {
    static auto call = Find<int (*)(struct nbd_handle*)>("nbd_is_read_only");
    return call ? call(h) : -1;
}

int nbd_can_flush(struct nbd_handle* h) {
    static auto call = Find<int (*)(struct nbd_handle*)>("nbd_can_flush");
    return call ? call(h) : -1;
}

int64_t nbd_get_size(struct nbd_handle* h) {
    static auto call = Find<int64_t (*)(struct nbd_handle*)>("nbd_get_size");
    return call ? call(h) : -1;
}

int64_t nbd_get_block_size(struct nbd_handle* h, int size_type) {
    static auto call = Find<int64_t (*)(struct nbd_handle*, int)>("nbd_get_block_size");
    // NbdBlocks takes -1 as no minimum and works in units of one byte.
    return call ? call(h, size_type) : -1;
}

int nbd_pread(struct nbd_handle* h, void* buf, size_t count, uint64_t offset, uint32_t flags) {
    static auto call = Find<int (*)(struct nbd_handle*, void*, size_t, uint64_t, uint32_t)>("nbd_pread");
    return call ? call(h, buf, count, offset, flags) : -1;
}

int nbd_pwrite(struct nbd_handle* h, const void* buf, size_t count, uint64_t offset, uint32_t flags) {
    static auto call = Find<int (*)(struct nbd_handle*, const void*, size_t, uint64_t, uint32_t)>("nbd_pwrite");
    return call ? call(h, buf, count, offset, flags) : -1;
}

int nbd_flush(struct nbd_handle* h, uint32_t flags) {
    static auto call = Find<int (*)(struct nbd_handle*, uint32_t)>("nbd_flush");
    return call ? call(h, flags) : -1;
}

int64_t nbd_aio_pwrite(struct nbd_handle* h, const void* buf, size_t count, uint64_t offset,
                       nbd_completion_callback completion, uint32_t flags) {
    static auto call = Find<int64_t (*)(struct nbd_handle*, const void*, size_t, uint64_t, nbd_completion_callback,
                                        uint32_t)>("nbd_aio_pwrite");
    return call ? call(h, buf, count, offset, completion, flags) : -1;
}

int nbd_aio_command_completed(struct nbd_handle* h, uint64_t cookie) {
    static auto call = Find<int (*)(struct nbd_handle*, uint64_t)>("nbd_aio_command_completed");
    // Must not be 0, which means still in flight and would send the caller on to nbd_poll.
    return call ? call(h, cookie) : -1;
}

int nbd_poll(struct nbd_handle* h, int timeout) {
    static auto call = Find<int (*)(struct nbd_handle*, int)>("nbd_poll");
    return call ? call(h, timeout) : -1;
}

int nbd_shutdown(struct nbd_handle* h, uint32_t flags) {
    static auto call = Find<int (*)(struct nbd_handle*, uint32_t)>("nbd_shutdown");
    return call ? call(h, flags) : -1;
}

int nbd_aio_is_dead(struct nbd_handle* h) {
    static auto call = Find<int (*)(struct nbd_handle*)>("nbd_aio_is_dead");
    // Counts as dead, so a failed request still gives realCause its second to find the cause.
    return call ? call(h) : 1;
}

}  // extern "C"
