#include "link/adminpassword.h"
std::atomic<int> AdminPassword{-1};
