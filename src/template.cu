// Module template: carries the library constants and nothing else.
#include "qorculib3/template.hpp"
