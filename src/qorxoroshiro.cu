// xoroshiro64** and xoroshiro128+ bit generators.
#include "qorculib3/qorxoroshiro.hpp"
