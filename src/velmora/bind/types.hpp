// The classes of both modules, created once per interpreter.
#pragma once

#include "velmora/bind/ref.hpp"

namespace velmora::bind {

Ref mar_type();
Ref mnar_type();
Ref encoder_type();

}  // namespace velmora::bind
