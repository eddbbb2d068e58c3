#pragma once

#include <QFont>

// "MS Sans Serif" at a pixel size, the font the window and the exit dialog are laid out in (their
// places are pixels); where it is missing the nearest sans serif stands in.
QFont DesignSansSerif(int pixels);
