// Rates outside the B-constants (14400 and the like) go through the kernel's termios2 with
// BOTHER. <asm/termbits.h> cannot share a translation unit with <termios.h>, hence this file.

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>

namespace serial_detail {

// Sets both directions to `baud`; returns 0 or the errno of the refusal. `actual` gets the
// rate the driver reports back (it may round to what its clock can divide).
int SetArbitraryBaud(int fd, uint32_t baud, uint32_t* actual)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return errno;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return errno;
    struct termios2 check {};
    if (ioctl(fd, TCGETS2, &check) != 0)
        return errno;
    *actual = check.c_ospeed;
    return 0;
}

}  // namespace serial_detail
