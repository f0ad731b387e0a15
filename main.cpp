// VLOGO: puts one of three start-up logos, chosen by the time of day, in
// place as c:\logo.sys.
#include "installer/installer.h"
#include "platform/platform.h"
#include "screen/screen.h"

int main() {
    platform::StartPlatform();
    screen::InitScreenModule();
    installer::RunInstaller();
}
