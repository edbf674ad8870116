#pragma once
// A platform header that reaches up into the domain: what the layer check must refuse.
#include "domain/High.h"
