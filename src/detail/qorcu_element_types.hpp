// The element types that the buffer operations and the ndarray writer are built for: one list,
// which each source applies to its own instantiation macro. Internal to the library's sources.
#pragma once

/// Calls X(T) for each element type: float, the library's own, then double and int.
#define QORCU_FOR_ELEMENT_TYPES(X) X(float) X(double) X(int)
