// SETUP: puts VLOGO on drive C:, takes it out again, says what is there.
#include "platform/platform.h"
#include "runtime/console.h"
#include "screen/screen.h"
#include "setupdos/setup.h"

int main() {
    platform::StartFacts machine = platform::StartPlatform();
    runtime::console::Start(machine.columns, machine.lines, machine.attribute);
    screen::InitScreenModule();
    setupdos::Run();
}
