#pragma once
// The tool bar's pictures, 16 x 16, kept as PNG files in the program's resources (:/icons/).

#include <QIcon>

// By the picture's index: 0 port (a plug), 1 log (a page with lines), 2 terminal (a screen with
// a prompt), 3 pairing (two arrows), 4 calibration (a dial), 5 density meter (a drop), and 6 the
// density meter with a density supplied (the drop with a green mark). Any other index is the drop.
QIcon ToolIcon(int index);
