// SETUP.COM's commands. Every check is made before the first write; the
// writes go to new names, each noted so that a failure takes them all out
// again; the old C:\AUTOEXEC.BAT is replaced last.
#include "setupdos/setup.h"

#include "installer/installer.h"
#include "platform/logo_files.h"
#include "platform/platform.h"
#include "platform/stop_codes.h"
#include "runtime/console.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "screen/screen.h"
#include "startup/startup_files.h"
#include "setupdos/picture_check.h"

namespace setupdos {

namespace {

namespace text = runtime::text;
using platform::FileHandle;
using platform::NoFile;
using runtime::stop::At;
using runtime::stop::CheckLocation;
using stop_module::Setup;

constexpr CheckLocation CommandLineCheck = At(Setup, 0x01);
constexpr CheckLocation SourceCheck = At(Setup, 0x02);
constexpr CheckLocation AutoexecCheck = At(Setup, 0x03);
constexpr CheckLocation FolderCheck = At(Setup, 0x04);
constexpr CheckLocation WriteFolderCheck = At(Setup, 0x05);
constexpr CheckLocation WriteAutoexecCheck = At(Setup, 0x06);
constexpr CheckLocation DeleteAutoexecCheck = At(Setup, 0x07);
constexpr CheckLocation RenameAutoexecCheck = At(Setup, 0x08);
constexpr CheckLocation AttributesCheck = At(Setup, 0x09);
constexpr CheckLocation RemoveCheck = At(Setup, 0x0A);
constexpr CheckLocation LogoBackCheck = At(Setup, 0x0B);
constexpr CheckLocation TakeOutCheck = At(Setup, 0x0C);
constexpr CheckLocation ProgramPathCheck = At(Setup, 0x0D);
constexpr CheckLocation StartupCheck = At(Setup, 0x0E);

constexpr char Autoexec[] = "C:\\AUTOEXEC.BAT";
constexpr char AutoexecScratch[] = "C:\\AUTOEXEC.$$$";
constexpr char KeptAutoexec[] = "C:\\AUTOEXEC.VLO";
constexpr char LogoSys[] = "C:\\LOGO.SYS";
constexpr char LogoScratch[] = "C:\\LOGO.$$$";
constexpr char MsdosSys[] = "C:\\MSDOS.SYS";
constexpr char ProgramName[] = "VLOGO.COM";
constexpr char KeptLogo[] = "LOGO.VLO";        // in the folder: the C:\LOGO.SYS there was
constexpr char MadeFolders[] = "FOLDERS.VLO";  // in the folder: the folders install made
constexpr char StartupFolder[] = "\\STARTM~1\\PROGRAMS\\STARTUP";  // Start Menu\Programs\StartUp
constexpr char StartupBatch[] = "\\VLOGO.BAT";
// The batch file as the report names it: its whole path may not fit a row.
constexpr char StartupBatchName[] = "StartUp\\VLOGO.BAT";

// C:\AUTOEXEC.BAT as read (the most SETUP takes), then the buffer of every
// copy; and the file as it is to be. Both filled before they are read.
constexpr uint16_t LargestAutoexec = 9216;
constexpr uint16_t ChangedCapacity = LargestAutoexec + 128;
[[gnu::noinit]] uint8_t Buffer[LargestAutoexec];
[[gnu::noinit]] uint8_t Changed[ChangedCapacity];
uint16_t AutoexecLength = 0;
uint16_t ChangedLength = 0;

// What this run made, in order: a failure takes it out again, last first.
constexpr int MostMade = 12;
[[gnu::noinit]] ShortText Made[MostMade];
bool MadeIsFolder[MostMade];
int MadeCount = 0;
FileHandle Reading = NoFile;
FileHandle Writing = NoFile;

[[gnu::noinit]] ShortText Row;

startup::Text AutoexecText() { return {reinterpret_cast<const char*>(Buffer), AutoexecLength}; }

// ---- the report ----

void Show(uint8_t colour, const ShortText& line) { screen::WriteColored(line, colour); }

void Show(uint8_t colour, const char* line) { Show(colour, text::Text(line)); }

void AppendNumber(ShortText& line, uint32_t number) {
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    char one[2] = {0, 0};
    while (count > 0) {
        one[0] = digits[--count];
        text::Append(line, one);
    }
}

// A row of the report: `path` in colour 2, then ": " and `what` in grey.
void ShowFact(const ShortText& path, const char* what) {
    Row = path;
    text::Append(Row, ": ");
    Show(2, Row);
    Row = text::Text(what);
    text::Append(Row, "\r\n");
    Show(7, Row);
}

void ShowFact(const char* path, const char* what) { ShowFact(text::Text(path), what); }

// A row whose second part was built in Row.
void ShowFactInRow(const char* path) {
    ShortText what = Row;
    Row = text::Text(path);
    text::Append(Row, ": ");
    Show(2, Row);
    text::Append(what, "\r\n");
    Show(7, what);
}

void ShowHeading(const char* title) {
    Row = text::Text("\r\n ");
    text::Append(Row, screen::Signature);
    text::Append(Row, title);
    text::Append(Row, "\r\n\r\n");
    Show(1, Row);
}

// ---- failing all or nothing ----

void Note(const ShortText& path, bool folder) {
    if (MadeCount == MostMade) return;  // never: a run makes at most ten
    Made[MadeCount] = path;
    MadeIsFolder[MadeCount] = folder;
    ++MadeCount;
}

// Takes out what the run made. Already ending: a failure here changes
// nothing about how the run ends.
void Undo() {
    if (Reading != NoFile) platform::CloseFile(Reading);
    if (Writing != NoFile) platform::CloseFile(Writing);
    Reading = Writing = NoFile;
    while (MadeCount > 0) {
        --MadeCount;
        if (MadeIsFolder[MadeCount])
            platform::RemoveFolder(Made[MadeCount]);
        else
            platform::DeleteFile(Made[MadeCount]);
    }
}

[[noreturn]] void Fail(uint16_t code, CheckLocation where) {
    Undo();
    runtime::stop::Stop(code, where);
}

void Check(uint16_t code, CheckLocation where) {
    if (code != 0) Fail(code, where);
}

// What a name is: 0 nothing there, else its attributes with bit 7 set
// (FolderAttribute tells a folder).
constexpr uint8_t Present = 0x80;
uint8_t LookAt(const ShortText& path, CheckLocation where) {
    uint8_t attributes = 0;
    uint16_t found = platform::GetFileAttributes(path, attributes);
    if (found == stop_code::FileNotFound || found == stop_code::PathNotFound) return 0;
    Check(found, where);
    return static_cast<uint8_t>(attributes | Present);
}

bool IsFolder(const ShortText& path, CheckLocation where) {
    return (LookAt(path, where) & platform::FolderAttribute) != 0;
}

bool IsFile(const ShortText& path, CheckLocation where) {
    uint8_t found = LookAt(path, where);
    return found != 0 && (found & platform::FolderAttribute) == 0;
}

ShortText InFolder(const ShortText& folder, const char* name) {
    ShortText path = folder;
    if (path.length == 0 || path.chars[path.length - 1] != '\\') text::Append(path, "\\");
    text::Append(path, name);
    return path;
}

// ---- files ----

uint16_t CloseReading() {
    uint16_t closed = platform::CloseFile(Reading);
    Reading = NoFile;
    return closed;
}

// Reads the whole of a file of at most `capacity` bytes into `into`: false
// when it is not there. A larger one stops with `tooLarge` (0: false).
bool ReadWhole(const ShortText& path, uint8_t* into, uint16_t capacity, uint16_t& length, uint16_t tooLarge,
               CheckLocation where) {
    uint16_t opened = platform::OpenForReading(path, Reading);
    if (opened == stop_code::FileNotFound) return false;
    Check(opened, where);
    uint16_t done = 0, more = 0;
    uint8_t extra;
    Check(platform::ReadFile(Reading, into, capacity, done), where);
    if (done == capacity) Check(platform::ReadFile(Reading, &extra, 1, more), where);
    Check(CloseReading(), where);
    if (more != 0 && tooLarge == 0) return false;
    if (more != 0) Fail(tooLarge, where);
    length = done;
    return true;
}

// What the start-up rules ask of drive C: whether a batch file is there,
// and the bytes of one that AUTOEXEC.BAT calls (one at a time, here).
constexpr uint16_t LargestCalledBatch = 3072;
[[gnu::noinit]] uint8_t CalledBatch[LargestCalledBatch];

startup::Entry LookUpOnC(void*, const char* path, startup::Text* bytes) {
    ShortText name = text::Text(path);
    if (!IsFile(name, AutoexecCheck)) return startup::Entry::Missing;
    if (bytes == nullptr) return startup::Entry::File;
    uint16_t length = 0;
    // One larger than the buffer is not known: the rules then refuse.
    if (!ReadWhole(name, CalledBatch, LargestCalledBatch, length, 0, AutoexecCheck)) return startup::Entry::Unreadable;
    *bytes = {reinterpret_cast<const char*>(CalledBatch), length};
    return startup::Entry::File;
}

constexpr startup::Drive DriveC = {LookUpOnC, nullptr};


// The size of a file read through (its first bytes into `header`); a
// missing file stops with 2.
uint32_t Measure(const ShortText& path, uint8_t* header, CheckLocation where) {
    Check(platform::OpenForReading(path, Reading), where);
    uint32_t size = 0;
    for (;;) {
        uint16_t done = 0;
        Check(platform::ReadFile(Reading, Buffer, LargestAutoexec, done), where);
        if (size == 0 && header != nullptr)
            for (uint16_t i = 0; i < picture_check::HeaderSize; ++i) header[i] = i < done ? Buffer[i] : 0;
        size += done;
        if (done < LargestAutoexec) break;
    }
    Check(CloseReading(), where);
    return size;
}

void Write(const uint8_t* bytes, uint16_t count, CheckLocation where) {
    uint16_t done = 0;
    Check(platform::WriteFile(Writing, bytes, count, done), where);
    if (done != count) Fail(stop_code::ShortWrite, where);
}

void Create(const ShortText& path, CheckLocation where) {
    uint16_t created = platform::CreateFile(path, Writing);
    // A break that DOS reports at the create has not kept it from making
    // the file: it is noted all the same.
    if (created == 0 || Writing != NoFile) Note(path, false);
    Check(created, where);
}

void CloseWriting(CheckLocation where) {
    uint16_t closed = platform::CloseFile(Writing);
    Writing = NoFile;
    Check(closed, where);
}

// A new file holding `bytes`.
void WriteNew(const ShortText& path, const uint8_t* bytes, uint16_t count, CheckLocation where) {
    Create(path, where);
    Write(bytes, count, where);
    CloseWriting(where);
}

// A new file `to` holding `from` and `padding` zero bytes after it.
void CopyInto(const ShortText& from, const ShortText& to, uint8_t padding, CheckLocation readAt, CheckLocation writeAt) {
    static const uint8_t Zeros[2] = {0, 0};
    Check(platform::OpenForReading(from, Reading), readAt);
    Create(to, writeAt);
    for (;;) {
        uint16_t done = 0;
        Check(platform::ReadFile(Reading, Buffer, LargestAutoexec, done), readAt);
        Write(Buffer, done, writeAt);
        if (done < LargestAutoexec) break;
    }
    Write(Zeros, padding, writeAt);
    Check(CloseReading(), readAt);
    CloseWriting(writeAt);
}

// Whether two files hold the same bytes, the first `limit` of `b` (all of
// `a`) compared.
bool SameBytes(const ShortText& a, const ShortText& b, uint32_t limit, CheckLocation where) {
    constexpr uint16_t Half = LargestAutoexec / 2;
    FileHandle other = NoFile;
    Check(platform::OpenForReading(a, Reading), where);
    uint16_t opened = platform::OpenForReading(b, other);
    if (opened != 0) {
        CloseReading();
        Check(opened, where);
    }
    bool same = true;
    uint32_t seen = 0;
    for (;;) {
        uint16_t fromA = 0, fromB = 0;
        uint16_t wanted = limit - seen < Half ? static_cast<uint16_t>(limit - seen) : Half;
        uint16_t readA = platform::ReadFile(Reading, Buffer, Half, fromA);
        uint16_t readB = platform::ReadFile(other, Buffer + Half, wanted, fromB);
        if (readA != 0 || readB != 0) {
            platform::CloseFile(other);
            Check(readA != 0 ? readA : readB, where);
        }
        if (fromA != fromB) same = false;
        for (uint16_t i = 0; same && i < fromA; ++i) same = Buffer[i] == Buffer[Half + i];
        seen += fromB;
        if (!same || fromA < Half || seen == limit) {
            if (same && fromA == Half) {  // `a` longer than what is compared
                uint8_t extra;
                uint16_t more = 0;
                Check(platform::ReadFile(Reading, &extra, 1, more), where);
                same = more == 0;
            }
            break;
        }
    }
    platform::CloseFile(other);
    Check(CloseReading(), where);
    return same;
}

// Deletes a file that may not be there.
void DeleteIfThere(const ShortText& path, CheckLocation where) {
    uint16_t deleted = platform::DeleteFile(path);
    if (deleted != stop_code::FileNotFound) Check(deleted, where);
}

// ---- drive C: ----

struct Drive {
    bool autoexecThere;
    uint8_t autoexecAttributes;
    ShortText windows;  // C:\WINDOWS, or MSDOS.SYS's WinDir
    bool millennium;    // its SYSTEM\RESTORE folder, which only Windows ME has
    ShortText batch;    // the StartUp folder's VLOGO.BAT
};
[[gnu::noinit]] Drive C;

// Reads C:\AUTOEXEC.BAT into Buffer and finds Windows.
void ReadDrive(bool changing) {
    ShortText autoexec = text::Text(Autoexec);
    uint8_t found = LookAt(autoexec, AutoexecCheck);
    if ((found & platform::FolderAttribute) != 0) Fail(stop_code::AccessDenied, AutoexecCheck);
    // A read-only AUTOEXEC.BAT is refused as VLOGO refuses a read-only logo:
    // its owner did not want it changed.
    if (changing && (found & platform::ReadOnlyAttribute) != 0) Fail(stop_code::AccessDenied, AutoexecCheck);
    // So is a read-only C:\LOGO.SYS (or a folder of that name): VLOGO could
    // not replace it at any start, and /R could not put the old one back.
    uint8_t logo = LookAt(text::Text(LogoSys), AutoexecCheck);
    if (changing && (logo & (platform::ReadOnlyAttribute | platform::FolderAttribute)) != 0)
        Fail(stop_code::AccessDenied, AutoexecCheck);
    C.autoexecAttributes = static_cast<uint8_t>(found & ~Present);
    AutoexecLength = 0;
    C.autoexecThere = found != 0 &&
                      ReadWhole(autoexec, Buffer, LargestAutoexec, AutoexecLength, stop_code::AutoexecUnfit, AutoexecCheck);
    if (C.autoexecThere && !startup::IsText(AutoexecText())) Fail(stop_code::AutoexecUnfit, AutoexecCheck);

    C.windows = text::Text("C:\\WINDOWS");
    uint16_t msdosLength = 0;
    startup::Text winDir{nullptr, 0};
    if (IsFile(text::Text(MsdosSys), AutoexecCheck) &&
        // A larger one is no Windows 9x's text file of settings but a DOS
        // kernel (MS-DOS 6 and before): C:\WINDOWS stands.
        ReadWhole(text::Text(MsdosSys), Changed, ChangedCapacity, msdosLength, 0, AutoexecCheck) &&
        startup::MsdosSetting({reinterpret_cast<const char*>(Changed), msdosLength}, "Paths", "WinDir", &winDir) &&
        winDir.length > 3 && winDir.length <= LongestFolder && (winDir.bytes[0] == 'C' || winDir.bytes[0] == 'c') &&
        winDir.bytes[1] == ':' && winDir.bytes[2] == '\\') {
        C.windows.length = 0;
        for (size_t i = 0; i < winDir.length; ++i) {
            char c = winDir.bytes[i];
            C.windows.chars[C.windows.length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
    }
    ShortText restore = C.windows;
    text::Append(restore, "\\SYSTEM\\RESTORE");
    C.millennium = IsFolder(restore, AutoexecCheck);
    C.batch = C.windows;
    text::Append(C.batch, StartupFolder);
    text::Append(C.batch, StartupBatch);
}

// "C:\VLOGO\VLOGO.COM" as a closed string in `into`.
void CommandFor(const ShortText& folder, char (&into)[ShortText::MaxLength + 1]) {
    ShortText command = InFolder(folder, ProgramName);
    for (int i = 0; i < command.length; ++i) into[i] = command.chars[i];
    into[command.length] = 0;
}

// The folder named, else the one VLOGO's line in AUTOEXEC.BAT (in Buffer)
// names, else C:\VLOGO.
ShortText FolderOfInstall(const Request& request) {
    if (request.folderGiven) return request.folder;
    char command[startup::LongestCommand + 1];
    size_t length = C.autoexecThere ? startup::InstalledCommand(AutoexecText(), command, sizeof command) : 0;
    if (length > 10 && length - 10 <= LongestFolder) {
        ShortText folder;
        folder.length = 0;
        for (size_t i = 0; i < length - 10; ++i) {
            char c = command[i];
            folder.chars[folder.length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
        return folder;
    }
    return text::Text(DefaultFolder);
}

void ShowFromTo(const ShortText& from, const ShortText& to) {
    Show(2, "  From: ");
    Row = from;
    text::Append(Row, "\r\n");
    Show(7, Row);
    Show(2, "    To: ");
    Row = to;
    text::Append(Row, "\r\n\r\n");
    Show(7, Row);
}

// Puts C:\AUTOEXEC.$$$ in the place of C:\AUTOEXEC.BAT, with the old one's
// attributes: the last step of a change. From the delete on nothing is
// taken out again: C:\AUTOEXEC.$$$ may be all there is.
void PutAutoexecInPlace() {
    ShortText autoexec = text::Text(Autoexec);
    if (C.autoexecThere) Check(platform::DeleteFile(autoexec), DeleteAutoexecCheck);
    MadeCount = 0;
    Check(platform::RenameFile(text::Text(AutoexecScratch), autoexec), RenameAutoexecCheck);
    if (C.autoexecThere)
        Check(platform::SetFileAttributes(autoexec, C.autoexecAttributes), AttributesCheck);
}

// A break pressed with BREAK OFF is taken before the change that counts:
// everything made goes again and the run ends as VLOGO ends after a break.
void TakeBreakBeforeCommit() {
    if (!platform::TakeBreakKey()) return;
    Undo();
    Show(7, "^C\r\n");
    runtime::stop::EndAfterBreak();
}

// ---- the commands ----

[[noreturn]] void Install(const Request& request, const ShortText& source) {
    ShowHeading(" VORAN Start Logo Setup");
    const ShortText& folder = request.folder;
    ShowFromTo(source, folder);

    // What goes into the folder, each checked as VLOGO or Windows takes it.
    ShortText sources[1 + logo_files::LogoCount];
    uint8_t padding[1 + logo_files::LogoCount] = {};
    sources[0] = InFolder(source, ProgramName);
    Measure(sources[0], nullptr, SourceCheck);
    for (int i = 1; i <= logo_files::LogoCount; ++i) {
        uint8_t header[picture_check::HeaderSize];
        if (request.pictureCount != 0) {
            sources[i] = request.pictures[i - 1];
            uint32_t size = Measure(sources[i], header, SourceCheck);
            if (!picture_check::Accepted(header, size)) Fail(stop_code::NotAPicture, SourceCheck);
            padding[i] = picture_check::PaddingFor(size);
        } else {
            sources[i] = InFolder(source, logo_files::Names[i - 1]);
            if (Measure(sources[i], nullptr, SourceCheck) < logo_files::CopiedSize)
                Fail(stop_code::ShortRead, SourceCheck);
        }
    }

    ReadDrive(true);
    char command[ShortText::MaxLength + 1];
    CommandFor(folder, command);
    if (C.millennium) {
        ShortText startup = C.windows;
        text::Append(startup, StartupFolder);
        if (!IsFolder(startup, StartupCheck)) Fail(stop_code::PathNotFound, StartupCheck);
        if (LookAt(C.batch, StartupCheck) != 0) Fail(stop_code::AlreadyThere, StartupCheck);
        ChangedLength = 0;
        const char* parts[] = {"@ECHO OFF\r\n", command, "\r\nCLS\r\n"};
        for (const char* part : parts)
            for (; *part != 0; ++part) Changed[ChangedLength++] = static_cast<uint8_t>(*part);
    } else {
        if (startup::Read(AutoexecText(), DriveC).doubt != startup::Doubt::None)
            Fail(stop_code::AutoexecUnfit, AutoexecCheck);
        if (startup::CommandLine(AutoexecText(), command, DriveC) != 0)
            Fail(stop_code::AlreadyThere, AutoexecCheck);
        // An install into another folder is taken out first (SETUP /R):
        // SETUP moves none.
        char installed[startup::LongestCommand + 1];
        size_t installedLength = startup::InstalledCommand(AutoexecText(), installed, sizeof installed);
        bool same = installedLength == text::Text(command).length;
        for (size_t i = 0; same && i < installedLength; ++i) {
            char c = installed[i];
            same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == command[i];
        }
        if (installedLength != 0 && !same) Fail(stop_code::AlreadyThere, AutoexecCheck);
        if (LookAt(text::Text(KeptAutoexec), AutoexecCheck) != 0) Fail(stop_code::AlreadyThere, AutoexecCheck);
        startup::Added added = startup::AddCommand(AutoexecText(), command, DriveC,
                                                   reinterpret_cast<char*>(Changed), ChangedCapacity);
        if (added.result != startup::Result::Done) Fail(stop_code::AutoexecUnfit, AutoexecCheck);
        ChangedLength = static_cast<uint16_t>(added.length);
        if (IsFolder(text::Text(AutoexecScratch), AutoexecCheck)) Fail(stop_code::AccessDenied, AutoexecCheck);
    }

    // The folder and its parents: each a folder or nothing yet; none of
    // VLOGO's files in it.
    int firstToMake = -1, foldersToMake = 0;
    for (int end = 3; end <= folder.length; ++end) {
        if (end < folder.length && folder.chars[end] != '\\') continue;
        ShortText part = text::Piece(folder, 1, end);
        uint8_t found = LookAt(part, FolderCheck);
        if (found == 0 && firstToMake < 0) firstToMake = end;
        if (found == 0) ++foldersToMake;
        if (found != 0 && (found & platform::FolderAttribute) == 0) Fail(stop_code::AccessDenied, FolderCheck);
    }
    // Every folder and file made is noted for the take-back: eight files at most, the rest folders.
    if (foldersToMake + 8 > MostMade) Fail(stop_code::BadCommandLine, FolderCheck);
    if (firstToMake < 0) {
        const char* names[] = {ProgramName, logo_files::Names[0], logo_files::Names[1], logo_files::Names[2],
                               KeptLogo, MadeFolders};
        for (const char* name : names)
            if (LookAt(InFolder(folder, name), FolderCheck) != 0) Fail(stop_code::AlreadyThere, FolderCheck);
    }

    // Everything checked: the writes.
    uint8_t* list = Buffer;  // FOLDERS.VLO: the folders made, without C:\, parents first
    uint16_t listLength = 0;
    if (firstToMake >= 0) {
        for (int end = firstToMake; end <= folder.length; ++end) {
            if (end < folder.length && folder.chars[end] != '\\') continue;
            ShortText part = text::Piece(folder, 1, end);
            Check(platform::MakeFolder(part), FolderCheck);
            Note(part, true);
        }
    }
    if (C.millennium) {
        WriteNew(C.batch, Changed, ChangedLength, StartupCheck);
    } else {
        if (C.autoexecThere) WriteNew(text::Text(KeptAutoexec), Buffer, AutoexecLength, WriteAutoexecCheck);
        DeleteIfThere(text::Text(AutoexecScratch), WriteAutoexecCheck);
        WriteNew(text::Text(AutoexecScratch), Changed, ChangedLength, WriteAutoexecCheck);
    }
    if (firstToMake >= 0) {
        for (int end = firstToMake; end <= folder.length; ++end) {
            if (end < folder.length && folder.chars[end] != '\\') continue;
            for (int i = 3; i < end; ++i) list[listLength++] = static_cast<uint8_t>(folder.chars[i]);
            list[listLength++] = '\r';
            list[listLength++] = '\n';
        }
    }
    WriteNew(InFolder(folder, MadeFolders), list, listLength, WriteFolderCheck);
    CopyInto(sources[0], InFolder(folder, ProgramName), 0, SourceCheck, WriteFolderCheck);
    for (int i = 1; i <= logo_files::LogoCount; ++i)
        CopyInto(sources[i], InFolder(folder, logo_files::Names[i - 1]), padding[i], SourceCheck, WriteFolderCheck);
    ShortText kept = InFolder(folder, KeptLogo);
    bool logoThere = IsFile(text::Text(LogoSys), WriteFolderCheck);
    if (logoThere)
        CopyInto(text::Text(LogoSys), kept, 0, WriteFolderCheck, WriteFolderCheck);
    else
        WriteNew(kept, Buffer, 0, WriteFolderCheck);

    TakeBreakBeforeCommit();
    if (C.millennium)
        MadeCount = 0;
    else
        PutAutoexecInPlace();

    ShowFact(folder, request.pictureCount != 0 ? "VLOGO.COM copied, the pictures as LOGO1.SYS to LOGO3.SYS"
                                              : "VLOGO.COM and LOGO1.SYS to LOGO3.SYS copied");
    ShowFact(kept, logoThere ? "the C:\\LOGO.SYS there was, kept for SETUP /R"
                             : "made empty: there was no C:\\LOGO.SYS");
    if (C.millennium) {
        ShowFact(StartupBatchName, "runs VLOGO at every logon (Windows ME)");
    } else {
        if (C.autoexecThere) ShowFact(KeptAutoexec, "the AUTOEXEC.BAT there was, kept");
        Row = text::Text(C.autoexecThere ? "now runs " : "made; runs ");
        text::Append(Row, command);
        text::Append(Row, " on line ");
        AppendNumber(Row, startup::CommandLine({reinterpret_cast<const char*>(Changed), ChangedLength}, command,
                                               DriveC));
        ShowFactInRow(Autoexec);
    }
    Show(3, "\r\nVLOGO puts one of its logos in place at every start. Undo: SETUP /R\r\n");
    Show(7, "\r\nDone.\r\n");
    runtime::stop::EndRun();
}

[[noreturn]] void Remove(const Request& request) {
    ShowHeading(" VORAN Start Logo Setup: remove");
    ReadDrive(true);
    ShortText folder = FolderOfInstall(request);
    char command[ShortText::MaxLength + 1];
    CommandFor(folder, command);
    bool runs = C.autoexecThere && startup::CommandLine(AutoexecText(), command, DriveC) != 0;
    bool batchThere = IsFile(C.batch, RemoveCheck);
    ShortText kept = InFolder(folder, KeptLogo);
    bool keptThere = IsFile(kept, RemoveCheck);
    const char* names[] = {ProgramName, logo_files::Names[0], logo_files::Names[1], logo_files::Names[2], KeptLogo,
                           MadeFolders};
    bool filesThere = false;
    for (const char* name : names) filesThere = filesThere || IsFile(InFolder(folder, name), RemoveCheck);
    bool autoexecKept = IsFile(text::Text(KeptAutoexec), RemoveCheck);
    // Without AUTOEXEC.BAT, a kept one is what it was: a change stopped
    // between the delete and the rename leaves that.
    bool putKeptBack = !C.autoexecThere && autoexecKept;
    if (!runs && !batchThere && !filesThere && !putKeptBack) {
        // What a remove stopped on the way may leave: the folder, emptied.
        if (!IsFolder(folder, RemoveCheck) || platform::RemoveFolder(folder) != 0)
            Fail(stop_code::NotInstalled, RemoveCheck);
        ShowFact(folder, "the empty folder removed");
        Show(7, "\r\nDone.\r\n");
        runtime::stop::EndRun();
    }
    ChangedLength = AutoexecLength;
    if (C.autoexecThere) {
        startup::Removal removal =
            startup::RemoveCommand(AutoexecText(), command, reinterpret_cast<char*>(Changed), ChangedCapacity);
        if (removal.result != startup::Result::Done) Fail(stop_code::AutoexecUnfit, RemoveCheck);
        if (removal.unclearLines != 0) Fail(stop_code::UnclearLine, RemoveCheck);
        ChangedLength = static_cast<uint16_t>(removal.length);
    }
    bool changed = ChangedLength != AutoexecLength;
    for (uint16_t i = 0; !changed && i < ChangedLength; ++i) changed = Changed[i] != Buffer[i];
    if (IsFolder(text::Text(AutoexecScratch), RemoveCheck)) Fail(stop_code::AccessDenied, RemoveCheck);

    // VLOGO's line goes first: from then on VLOGO no longer runs.
    TakeBreakBeforeCommit();
    if (changed) {
        if (ChangedLength == 0 && !autoexecKept) {
            Check(platform::DeleteFile(text::Text(Autoexec)), DeleteAutoexecCheck);
        } else {
            DeleteIfThere(text::Text(AutoexecScratch), WriteAutoexecCheck);
            WriteNew(text::Text(AutoexecScratch), Changed, ChangedLength, WriteAutoexecCheck);
            PutAutoexecInPlace();
        }
        ShowFact(Autoexec, "no longer runs VLOGO");
    }
    if (putKeptBack) {
        Check(platform::RenameFile(text::Text(KeptAutoexec), text::Text(Autoexec)), RenameAutoexecCheck);
        DeleteIfThere(text::Text(AutoexecScratch), TakeOutCheck);
        autoexecKept = false;
        ShowFact(Autoexec, "the one kept in C:\\AUTOEXEC.VLO, put back");
    }
    if (batchThere) {
        Check(platform::DeleteFile(C.batch), TakeOutCheck);
        ShowFact(StartupBatchName, "removed");
    }
    // The kept original goes once the file is that again.
    if (autoexecKept) {
        bool same = C.autoexecThere && SameBytes(text::Text(KeptAutoexec), text::Text(Autoexec), 0xFFFFFFFF, RemoveCheck);
        if (same) {
            Check(platform::DeleteFile(text::Text(KeptAutoexec)), TakeOutCheck);
            ShowFact(KeptAutoexec, "deleted: C:\\AUTOEXEC.BAT is that again");
        } else {
            ShowFact(KeptAutoexec, "left: it differs from C:\\AUTOEXEC.BAT now");
        }
    }

    if (keptThere) {
        uint16_t keptLength = 0;
        uint8_t first;
        uint16_t opened = platform::OpenForReading(kept, Reading);
        Check(opened, LogoBackCheck);
        Check(platform::ReadFile(Reading, &first, 1, keptLength), LogoBackCheck);
        Check(CloseReading(), LogoBackCheck);
        ShortText logo = text::Text(LogoSys);
        if (keptLength == 0) {
            DeleteIfThere(logo, LogoBackCheck);
            ShowFact(LogoSys, "deleted, as there was none before VLOGO");
        } else {
            ShortText scratch = text::Text(LogoScratch);
            DeleteIfThere(scratch, LogoBackCheck);
            CopyInto(kept, scratch, 0, LogoBackCheck, LogoBackCheck);
            MadeCount = 0;
            DeleteIfThere(logo, LogoBackCheck);
            Check(platform::RenameFile(scratch, logo), LogoBackCheck);
            ShowFact(LogoSys, "the one from before VLOGO, put back");
        }
    }

    // The folder's files, then the folders install made, deepest first.
    ShortText list = InFolder(folder, MadeFolders);
    uint16_t listLength = 0;
    bool listed = ReadWhole(list, Changed, ChangedCapacity, listLength, stop_code::AutoexecUnfit, TakeOutCheck);
    for (const char* name : names) DeleteIfThere(InFolder(folder, name), TakeOutCheck);
    ShortText left = folder;
    bool allGone = true;
    for (int end = folder.length; end > 3; --end) {
        if (end < folder.length && folder.chars[end] != '\\') continue;
        ShortText part = text::Piece(folder, 1, end);
        // Only a folder the list names (without C:\): the user's own stay.
        bool made = !listed && end == folder.length;
        for (uint16_t at = 0; listed && at < listLength;) {
            uint16_t lineEnd = at;
            while (lineEnd < listLength && Changed[lineEnd] != '\r' && Changed[lineEnd] != '\n') ++lineEnd;
            bool same = lineEnd - at == end - 3;
            for (uint16_t i = 0; same && i < lineEnd - at; ++i) {
                char c = static_cast<char>(Changed[at + i]);
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
                same = c == part.chars[3 + i];
            }
            made = made || same;
            at = lineEnd;
            while (at < listLength && (Changed[at] == '\r' || Changed[at] == '\n')) ++at;
        }
        if (!made) break;
        uint16_t removed = platform::RemoveFolder(part);
        if (removed == stop_code::AccessDenied || removed == 16) {  // files of the user's in it
            allGone = false;
            left = part;
            break;
        }
        Check(removed, TakeOutCheck);
    }
    ShowFact(folder, "VLOGO's files deleted");
    if (!allGone) ShowFact(left, "left: it holds files of yours");
    Show(7, "\r\nDone.\r\n");
    runtime::stop::EndRun();
}

[[noreturn]] void Status(const Request& request) {
    ShowHeading(" VORAN Start Logo Setup: status");
    ReadDrive(false);
    ShortText folder = FolderOfInstall(request);
    char command[ShortText::MaxLength + 1];
    CommandFor(folder, command);
    int missing = 0;
    const char* names[] = {ProgramName, logo_files::Names[0], logo_files::Names[1], logo_files::Names[2]};
    for (const char* name : names)
        if (!IsFile(InFolder(folder, name), SourceCheck)) ++missing;
    ShowFact(folder, missing == 0   ? "VLOGO.COM and LOGO1.SYS to LOGO3.SYS"
                     : missing == 4 ? "VLOGO's files are not there"
                                    : "some of VLOGO's files are missing");
    size_t line = C.autoexecThere ? startup::CommandLine(AutoexecText(), command, DriveC) : 0;
    bool batch = IsFile(C.batch, StartupCheck);
    if (line != 0) {
        Row = text::Text("runs ");
        text::Append(Row, command);
        text::Append(Row, " (line ");
        AppendNumber(Row, line);
        text::Append(Row, ")");
        ShowFactInRow(Autoexec);
    } else {
        ShowFact(Autoexec, "does not run VLOGO before Windows starts");
    }
    if (batch) ShowFact(StartupBatchName, "runs VLOGO at every logon");
    if (C.millennium) ShowFact(C.windows, "Windows ME: VLOGO runs from the StartUp folder");
    bool runs = C.millennium ? batch : line != 0 || batch;

    ShortText logo = text::Text(LogoSys);
    const char* which = "none (Windows shows its own logo)";
    if (IsFile(logo, SourceCheck)) {
        which = "none of the three";
        for (int i = 0; i < logo_files::LogoCount; ++i) {
            ShortText path = InFolder(folder, logo_files::Names[i]);
            if (IsFile(path, SourceCheck) && SameBytes(logo, path, logo_files::CopiedSize, SourceCheck))
                which = logo_files::Names[i];
        }
    }
    ShowFact(LogoSys, which);
    Show(3, missing == 0 && runs   ? "\r\nVLOGO is installed and runs at every start.\r\n"
            : missing == 4 && !runs ? "\r\nVLOGO is not installed here.\r\n"
                                    : "\r\nVLOGO is only partly installed.\r\n");
    Show(7, "\r\nDone.\r\n");
    runtime::stop::EndRun();
}

[[noreturn]] void Usage() {
    ShowHeading(" VORAN Start Logo Setup");
    Show(7, "Puts VLOGO on drive C: and runs it before Windows starts (Windows ME:\r\n"
            "at every logon), so that Windows shows another start-up logo each time.\r\n\r\n");
    Show(2, "SETUP [C:\\FOLDER]\r\n");
    Show(7, "    installs VLOGO.COM and LOGO1.SYS to LOGO3.SYS from SETUP's own folder\r\n"
            "    into C:\\VLOGO (or the folder named) and adds it to C:\\AUTOEXEC.BAT\r\n");
    Show(2, "SETUP A.BMP B.BMP C.BMP [C:\\FOLDER]\r\n");
    Show(7, "    installs three pictures as the logos: 320 x 400, 256 colours,\r\n"
            "    uncompressed BMPs of 129,078 bytes, as Paint saves them\r\n");
    Show(2, "SETUP /R [C:\\FOLDER]\r\n");
    Show(7, "    takes VLOGO out: AUTOEXEC.BAT and LOGO.SYS as they were\r\n");
    Show(2, "SETUP /S [C:\\FOLDER]\r\n");
    Show(7, "    says what is installed and where it runs\r\n");
    Show(7, "\r\nDone.\r\n");
    runtime::stop::EndRun();
}

// ---- the command line ----

bool SameWord(const ShortText& word, const char* wanted) {
    int i = 0;
    for (; wanted[i] != 0; ++i)
        if (i >= word.length || word.chars[i] != wanted[i]) return false;
    return i == word.length;
}

// A folder SETUP installs into: C:\ and at least one name, no closing
// backslash, no "..", at most LongestFolder characters.
bool FolderFits(const ShortText& folder) {
    if (folder.length < 4 || folder.length > LongestFolder) return false;
    if (folder.chars[0] != 'C' || folder.chars[1] != ':' || folder.chars[2] != '\\') return false;
    if (folder.chars[folder.length - 1] == '\\') return false;
    for (int i = 3; i < folder.length; ++i) {
        char c = folder.chars[i];
        if (c == '.' && i + 1 < folder.length && folder.chars[i + 1] == '.') return false;
        if (c == '\\' && folder.chars[i - 1] == '\\') return false;
        if (c == '/' || c == '*' || c == '?' || c == ':' || c == '"' || c == '<' || c == '>' || c == '|' || c == '+' ||
            c == '=' || c == ';' || c == ',' || c == '[' || c == ']')
            return false;
    }
    return true;
}

}  // namespace

Request ReadCommandLine(const ShortText& tail) {
    Request request;
    request.kind = Request::Kind::Install;
    request.folderGiven = false;
    request.folder = text::Text(DefaultFolder);
    request.pictureCount = 0;
    ShortText words[5];
    int count = 0;
    for (int at = 0; at < tail.length;) {
        char c = tail.chars[at];
        if (c == ' ' || c == '\t') {
            ++at;
            continue;
        }
        if (count == 5) {
            request.kind = Request::Kind::Bad;
            return request;
        }
        ShortText& word = words[count++];
        word.length = 0;
        while (at < tail.length && tail.chars[at] != ' ' && tail.chars[at] != '\t') {
            c = tail.chars[at++];
            word.chars[word.length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        }
    }
    int first = 0;
    if (count > 0 && words[0].chars[0] == '/') {
        if (SameWord(words[0], "/?") && count == 1) {
            request.kind = Request::Kind::Usage;
            return request;
        }
        if (SameWord(words[0], "/R"))
            request.kind = Request::Kind::Remove;
        else if (SameWord(words[0], "/S"))
            request.kind = Request::Kind::Status;
        else
            request.kind = Request::Kind::Bad;
        first = 1;
        if (count > 2) request.kind = Request::Kind::Bad;
    } else if (count >= 3) {
        request.pictureCount = 3;
        for (int i = 0; i < 3; ++i) request.pictures[i] = words[i];
        first = 3;
    }
    if (count - first > 1) request.kind = Request::Kind::Bad;
    if (count - first == 1) {
        request.folder = words[first];
        request.folderGiven = true;
        if (!FolderFits(request.folder)) request.kind = Request::Kind::Bad;
    }
    return request;
}

void Run() {
    screen::PrepareScreen();
    ShortText tail;
    platform::CommandTail(tail);
    Request request = ReadCommandLine(tail);
    if (request.kind == Request::Kind::Bad) runtime::stop::Stop(stop_code::BadCommandLine, CommandLineCheck);
    if (request.kind == Request::Kind::Usage) Usage();
    if (request.kind == Request::Kind::Status) Status(request);
    if (request.kind == Request::Kind::Remove) Remove(request);
    ShortText programPath;
    runtime::stop::Check(platform::ProgramPath(programPath), ProgramPathCheck);
    // MS-DOS gives the path as it was typed ("a:setup": a:\SETUP.COM).
    ShortText source = installer::ProgramDirectory(programPath);
    for (int i = 0; i < source.length; ++i)
        if (source.chars[i] >= 'a' && source.chars[i] <= 'z') source.chars[i] = static_cast<char>(source.chars[i] - 32);
    Install(request, source);
}

}  // namespace setupdos
