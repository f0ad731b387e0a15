// qcow2 and VDI headers read as QEMU reads them; anything unusual is left to qemu-img.
#include "setup/image_header.h"

#include <cstdint>
#include <cstring>

namespace setup {

namespace {

// Callers check the size first: nothing here stops a read past the end of the bytes. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the bits already gathered. A
// count of 8 just fills the result.
uint64_t BigEndian(const std::string& bytes, std::size_t at, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// Goes from the last byte down to the first, so the bytes 01 00 01 00 give 0x00010001.
uint32_t LittleEndian32(const std::string& bytes, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

constexpr uint32_t BackingFormatExtension = 0xE2792ACA;
constexpr uint32_t DataFileExtension = 0x44415441;
constexpr uint64_t ExternalDataBit = 1u << 2;
// The incompatible features QEMU 7 knows: dirty, corrupt, external data,
// compression type, extended L2 entries. Another bit QEMU refuses; qemu-img says so.
constexpr uint64_t KnownIncompatible = 0x1F;

// The mark at the start is not tested here: KnownHeader calls this only once FormatMarks has found
// it. A nullopt means undecided, not that the image is bad.
std::optional<HeaderFacts> Qcow2(const std::string& start) {
    if (start.size() < 72) return std::nullopt;
    uint64_t version = BigEndian(start, 4, 4);
    if (version != 2 && version != 3) return std::nullopt;
    uint64_t clusterBits = BigEndian(start, 20, 4);
    // Clusters of 512 bytes to 2 MiB; the bound also keeps the shift that computes the cluster
    // size within 64 bits.
    if (clusterBits < 9 || clusterBits > 21) return std::nullopt;
    // These values stand for version 2, whose extensions start at byte 72 and which has no feature
    // bits.
    uint64_t headerEnd = 72, incompatible = 0;
    if (version == 3) {
        if (start.size() < 104) return std::nullopt;
        incompatible = BigEndian(start, 72, 8);
        headerEnd = BigEndian(start, 100, 4);
        if (headerEnd < 104 || headerEnd % 8 != 0) return std::nullopt;
    }
    if ((incompatible & ~KnownIncompatible) != 0) return std::nullopt;
    // Extensions fill the rest of the first cluster, up to an end mark.
    uint64_t cluster = uint64_t{1} << clusterBits;
    HeaderFacts facts{"qcow2", "", ""};
    bool dataFileNamed = false;
    for (uint64_t at = headerEnd;;) {
        // The cluster can be larger than the bytes given, so both ends are tested. Running out
        // before an end mark gives nullopt, since a later extension could still name a data file.
        if (at + 8 > cluster || at + 8 > start.size()) return std::nullopt;
        uint64_t type = BigEndian(start, at, 4), length = BigEndian(start, at + 4, 4);
        at += 8;
        if (type == 0) break;
        // The check above leaves at no greater than cluster, so the subtraction cannot wrap.
        if (length > cluster - at || at + length > start.size()) return std::nullopt;
        if (type == DataFileExtension) {
            if (dataFileNamed || length == 0) return std::nullopt;
            facts.dataFile = start.substr(at, length);
            dataFileNamed = true;
        } else if (type == BackingFormatExtension && length == 0) {
            return std::nullopt;
        }
        // Data is padded to a multiple of 8: a length of 5 moves on by 8, and so does a length of
        // 8.
        at += (length + 7) / 8 * 8;
    }
    // The feature bit and the name must come together. In version 2 the bit is never set, so a
    // data file extension there gives nullopt.
    if (dataFileNamed != ((incompatible & ExternalDataBit) != 0)) return std::nullopt;
    // An offset of 0 means no backing file, and the size is then ignored.
    uint64_t backingAt = BigEndian(start, 8, 8), backingSize = BigEndian(start, 16, 4);
    if (backingAt != 0) {
        // QEMU takes at most 1,023 bytes, and only from the first cluster.
        if (backingSize == 0 || backingSize > 1023 || backingAt > start.size() ||
            backingSize > start.size() - backingAt || backingAt + backingSize > cluster)
            return std::nullopt;
        facts.backing = start.substr(backingAt, backingSize);
    }
    // A C string would end at the zero byte, so such a name could be read in two ways.
    for (const std::string* name : {&facts.backing, &facts.dataFile})
        if (name->find('\0') != std::string::npos) return std::nullopt;
    return facts;
}

std::optional<HeaderFacts> Vdi(const std::string& start) {
    // Enough for both fields read below, the last of which ends at 0x50.
    if (start.size() < 0x58) return std::nullopt;
    // Version 1.1, dynamic or fixed: the only ones QEMU opens, and neither
    // names another file.
    uint32_t version = LittleEndian32(start, 0x44), type = LittleEndian32(start, 0x4C);
    if (version != 0x00010001 || (type != 1 && type != 2)) return std::nullopt;
    return HeaderFacts{"vdi", "", ""};
}

}  // namespace

std::vector<std::string> FormatMarks(const std::string& start) {
    static const struct {
        const char* mark;
        // Given apart because the qed mark ends in a zero byte, which a length taken from the C
        // string would drop.
        std::size_t length;
        const char* format;
    } marks[] = {{"QFI\xFB", 4, "qcow2"},
                 {"QED\0", 4, "qed"},
                 {"KDMV", 4, "vmdk"},
                 {"COWD", 4, "vmdk"},
                 {"conectix", 8, "vpc"},
                 {"vhdxfile", 8, "vhdx"},
                 {"WithoutFreeSpace", 16, "parallels"},
                 {"WithouFreSpacExt", 16, "parallels"},
                 {"Bochs Virtual HD Image", 22, "bochs"},
                 {"#!/bin/sh", 9, "cloop"},
                 {"LUKS\xBA\xBE", 6, "luks"}};
    std::vector<std::string> found;
    // Keeps each format once, since KnownHeader counts the entries: two marks of vmdk must not
    // look like two formats.
    auto add = [&found](const char* format) {
        for (const std::string& seen : found)
            if (seen == format) return;
        found.push_back(format);
    };
    for (const auto& known : marks)
        if (start.compare(0, known.length, std::string(known.mark, known.length)) == 0) add(known.format);
    // The size is tested first because compare throws when its start position lies beyond the
    // string.
    if (start.size() >= 68 && start.compare(64, 4, "\x7F\x10\xDA\xBE") == 0) add("vdi");
    // A VMDK descriptor is text, told by its words anywhere in the sector.
    std::string sector = start.substr(0, 512);
    if (sector.find("version=") != std::string::npos || sector.find("DescriptorFile") != std::string::npos)
        add("vmdk");
    return found;
}

std::optional<HeaderFacts> KnownHeader(const std::string& start) {
    std::vector<std::string> marks = FormatMarks(start);
    // No mark or several leave the format in doubt: a qcow2 image with "version=" in its first 512
    // bytes yields qcow2 and vmdk, hence nullopt.
    if (marks.size() != 1) return std::nullopt;
    if (marks[0] == "qcow2") return Qcow2(start);
    if (marks[0] == "vdi" && start.compare(0, 4, "<<< ") == 0) return Vdi(start);
    return std::nullopt;
}

}  // namespace setup
