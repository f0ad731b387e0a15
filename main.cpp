// VLOGO: puts one of three start-up logos, chosen by the time of day, in
// place as c:\logo.sys.
#include "installer/installer.h"
#include "platform/platform.h"
#include "runtime/console.h"
#include "screen/screen.h"

int main() {
    platform::StartFacts machine = platform::StartPlatform();
    runtime::console::Start(machine.columns, machine.lines, machine.attribute);
    screen::InitScreenModule();
    installer::RunInstaller();
}
