#include "fake_platform.h"

#include "platform/platform.h"
#include "platform/stop_codes.h"
#include "runtime/console.h"
#include "runtime/random.h"
#include "runtime/stop.h"

namespace fake {

Machine machine;

namespace {

struct OpenFile {
    std::string path;
    std::size_t position = 0;
    bool writing = false;
    bool open = false;
};
std::vector<OpenFile> handles;
std::map<std::string, int> occurrences;

// True when this call is the one the test chose to fail.
bool Fails(const std::string& operation) {
    int count = ++occurrences[operation];
    return operation == machine.failOperation && count == machine.failOccurrence;
}

bool Exists(const std::string& path) { return machine.files.count(path) != 0; }

}  // namespace

void Reset(int width, int height) {
    machine = Machine{};
    machine.width = width;
    machine.height = height;
    handles.clear();
    occurrences.clear();
    runtime::stop::ForgetScratchFile();
    runtime::random::State = 0;
    runtime::console::Start(static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0x07);
}

void CountCallsAfresh() { occurrences.clear(); }

bool IsOpen(const std::string& path) {
    for (const OpenFile& file : handles)
        if (file.open && file.path == path) return true;
    return false;
}

std::string LineText(int line) {
    std::string result;
    for (int column = 0; column < machine.width; ++column)
        result += static_cast<char>(machine.screen[line][column].character);
    return result;
}

ShortText Text(const std::string& value) {
    ShortText result{};
    result.length = static_cast<uint8_t>(value.size() > 255 ? 255 : value.size());
    for (int i = 0; i < result.length; ++i) result.chars[i] = value[i];
    return result;
}

std::string String(const ShortText& text) { return std::string(text.chars, text.length); }

}  // namespace fake

namespace platform {

using fake::machine;

StartFacts StartPlatform() {
    return {static_cast<uint16_t>(machine.width), static_cast<uint16_t>(machine.height), 0x07};
}

bool TakeBreakKey() {
    bool pressed = machine.breakKeyPending;
    machine.breakKeyPending = false;
    return pressed;
}

void PutCell(uint16_t column, uint16_t line, uint8_t character, uint8_t attribute) {
    machine.screen[line][column] = {character, attribute};
}

void MoveCursor(uint16_t column, uint16_t line) {
    machine.cursorColumn = column;
    machine.cursorLine = line;
    ++machine.cursorMoves;
}

void ScrollWindowUp(uint8_t attribute) {
    ++machine.scrolls;
    for (int line = 1; line < machine.height; ++line)
        for (int column = 0; column < machine.width; ++column)
            machine.screen[line - 1][column] = machine.screen[line][column];
    for (int column = 0; column < machine.width; ++column) machine.screen[machine.height - 1][column] = {' ', attribute};
}

void ClearWindow(uint8_t attribute) {
    for (int line = 0; line < machine.height; ++line)
        for (int column = 0; column < machine.width; ++column) machine.screen[line][column] = {' ', attribute};
}

void SoundBell() { ++machine.bells; }
void DiscardTypedKeys() { ++machine.keysDiscarded; }
void WritePort(uint16_t port, uint8_t value) { machine.ports.push_back({port, value}); }

uint16_t OpenForReading(const ShortText& path, FileHandle& handle) {
    std::string name = fake::String(path);
    machine.calls.push_back("open " + name);
    if (fake::Fails("open")) return machine.failCode;
    if (!fake::Exists(name)) return stop_code::FileNotFound;
    fake::handles.push_back({name, 0, false, true});
    ++machine.openHandles;
    handle = static_cast<FileHandle>(fake::handles.size() - 1);
    return 0;
}

uint16_t CreateFile(const ShortText& path, FileHandle& handle) {
    std::string name = fake::String(path);
    machine.calls.push_back("create " + name);
    if (fake::Fails("create")) return machine.failCode;
    if (fake::Exists(name) || machine.folders.count(name)) return stop_code::AccessDenied;  // only ever a new file
    machine.files[name].clear();
    fake::handles.push_back({name, 0, true, true});
    ++machine.openHandles;
    handle = static_cast<FileHandle>(fake::handles.size() - 1);
    return machine.breakAtCreate ? stop_code::UserBreak : 0;
}

uint16_t ReadFile(FileHandle handle, void* buffer, uint16_t count, uint16_t& done) {
    machine.calls.push_back("read " + std::to_string(count));
    machine.removeOnKillDuringCopy = machine.removeOnKill;
    if (machine.breakOnRead) machine.breakKeyPending = true;
    done = 0;
    if (fake::Fails("read")) return machine.failCode;
    auto& file = fake::handles.at(handle);
    auto& bytes = machine.files[file.path];
    while (done < count && file.position < bytes.size()) static_cast<uint8_t*>(buffer)[done++] = bytes[file.position++];
    return 0;
}

uint16_t WriteFile(FileHandle handle, const void* buffer, uint16_t count, uint16_t& done) {
    machine.calls.push_back("write " + std::to_string(count));
    done = 0;
    if (fake::Fails("write")) return machine.failCode;
    auto& file = fake::handles.at(handle);
    auto& bytes = machine.files[file.path];
    // No bytes: the file ends where the writes have come, as on DOS.
    if (count == 0 && file.position < bytes.size()) {
        if (machine.diskRoom != SIZE_MAX) machine.diskRoom += bytes.size() - file.position;
        bytes.resize(file.position);
    }
    // Bytes over what the file holds need no room; past its end they do.
    while (done < count && (file.position < bytes.size() || machine.diskRoom > 0)) {
        if (file.position == bytes.size()) {
            bytes.push_back(0);
            --machine.diskRoom;
        }
        bytes[file.position++] = static_cast<const uint8_t*>(buffer)[done++];
    }
    return 0;
}

uint16_t OpenForWriting(const ShortText& path, FileHandle& handle) {
    std::string name = fake::String(path);
    machine.calls.push_back("overwrite " + name);
    if (fake::Fails("overwrite")) return machine.failCode;
    if (machine.folders.count(name) || machine.readOnly[name]) return stop_code::AccessDenied;
    if (!fake::Exists(name)) return stop_code::FileNotFound;
    fake::handles.push_back({name, 0, true, true});
    ++machine.openHandles;
    handle = static_cast<FileHandle>(fake::handles.size() - 1);
    return 0;
}

uint16_t RewindFile(FileHandle handle) {
    machine.calls.push_back("rewind");
    if (fake::Fails("rewind")) return machine.failCode;
    fake::handles.at(handle).position = 0;
    return 0;
}

bool NoRoomFor(uint16_t code) { return machine.noRoomCodes.count(code) != 0; }

uint16_t CloseFile(FileHandle handle) {
    machine.calls.push_back("close");
    auto& file = fake::handles.at(handle);
    if (!file.open) return stop_code::InvalidHandle;
    file.open = false;
    --machine.openHandles;
    if (fake::Fails("close")) return machine.failCode;
    return 0;
}

uint16_t GetFileAttributes(const ShortText& path, uint8_t& attributes) {
    std::string name = fake::String(path);
    machine.calls.push_back("attributes " + name);
    if (fake::Fails("attributes")) return machine.failCode;
    if (machine.folders.count(name)) {
        attributes = FolderAttribute;
        return 0;
    }
    if (!fake::Exists(name)) return stop_code::FileNotFound;
    attributes = static_cast<uint8_t>((machine.readOnly[name] ? ReadOnlyAttribute : 0) | machine.attributes[name]);
    return 0;
}

uint16_t SetFileAttributes(const ShortText& path, uint8_t attributes) {
    std::string name = fake::String(path);
    machine.calls.push_back("set attributes " + name);
    if (fake::Fails("set attributes")) return machine.failCode;
    if (machine.folders.count(name)) return stop_code::AccessDenied;
    if (!fake::Exists(name)) return stop_code::FileNotFound;
    machine.readOnly[name] = (attributes & ReadOnlyAttribute) != 0;
    machine.attributes[name] = static_cast<uint8_t>(attributes & ~ReadOnlyAttribute);
    return 0;
}

uint16_t MakeFolder(const ShortText& path) {
    std::string name = fake::String(path);
    machine.calls.push_back("make folder " + name);
    if (fake::Fails("make folder")) return machine.failCode;
    if (fake::Exists(name) || machine.folders.count(name)) return stop_code::AccessDenied;
    machine.folders.insert(name);
    return 0;
}

uint16_t RemoveFolder(const ShortText& path) {
    std::string name = fake::String(path);
    machine.calls.push_back("remove folder " + name);
    if (fake::Fails("remove folder")) return machine.failCode;
    if (!machine.folders.count(name)) return stop_code::PathNotFound;
    for (const auto& file : machine.files)
        if (file.first.rfind(name + "\\", 0) == 0) return stop_code::AccessDenied;
    for (const auto& folder : machine.folders)
        if (folder.rfind(name + "\\", 0) == 0) return stop_code::AccessDenied;
    machine.folders.erase(name);
    return 0;
}

uint16_t DeleteFile(const ShortText& path) {
    std::string name = fake::String(path);
    machine.calls.push_back("delete " + name);
    if (fake::Fails("delete")) {
        // A failing disk may have freed the file before the call failed.
        if (machine.deleteBeforeFailing) machine.files.erase(name);
        return machine.failCode;
    }
    if (machine.folders.count(name)) return stop_code::AccessDenied;
    if (!fake::Exists(name)) return stop_code::FileNotFound;
    if (machine.diskRoom != SIZE_MAX) machine.diskRoom += machine.files[name].size();
    machine.files.erase(name);
    machine.readOnly.erase(name);
    machine.attributes.erase(name);
    return 0;
}

bool RenameReplaces() { return machine.renameReplaces; }

uint16_t RenameFile(const ShortText& from, const ShortText& to) {
    std::string source = fake::String(from), target = fake::String(to);
    machine.calls.push_back("rename " + source + " " + target);
    if (fake::Fails("rename")) return machine.failCode;
    if (!fake::Exists(source)) return stop_code::FileNotFound;
    if (!machine.renameReplaces && fake::Exists(target)) return stop_code::AccessDenied;
    machine.files[target] = machine.files[source];
    machine.files.erase(source);
    return 0;
}

TimeOfDay ReadClock() {
    return {static_cast<uint16_t>(machine.hour << 8 | machine.minute),
            static_cast<uint16_t>(machine.second << 8 | machine.hundredths)};
}

uint16_t ProgramPath(ShortText& path) {
    if (machine.programPath.size() > 255) return stop_code::PathNotFound;
    path = fake::Text(machine.programPath);
    return 0;
}

void SetFileToRemoveOnKill(const ShortText* path) { machine.removeOnKill = path ? fake::String(*path) : ""; }

void CommandTail(ShortText& tail) { tail = fake::Text(machine.commandTail.substr(0, 127)); }

void WriteStandardOutput(const char* bytes, uint16_t count) { machine.standardOutput.append(bytes, count); }

void EndProcess(uint8_t status) { throw fake::ProcessEnded{status}; }

}  // namespace platform
