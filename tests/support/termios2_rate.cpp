/*
 * Sets and reads a descriptor's rate through the Linux termios2 ioctls, which carry the rate as a
 * plain number.
 */
#include "support/termios2_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool SetTermios2Rate(int fd, uint32_t baud)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // The output speed field and the input one (shifted by IBSHIFT) become BOTHER, so c_ispeed and
    // c_ospeed are taken literally.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    if (ioctl(fd, TCSETS2, &tio) != 0)
        return false;
    return Termios2Rate(fd) == baud;
}

uint32_t Termios2Rate(int fd)
{
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return 0;
    return tio.c_ospeed;
}
