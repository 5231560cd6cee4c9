// Must not compile, whichever QORCU_NULL_MATRIX_CASE is chosen: a matrix is made from a pointer to
// its elements, never from the literal 0 or nullptr, which would be read as a null pointer.
#include <qorculib3/cuvec3.hpp>

ridizur::cumat3 made_from_null(const ridizur::cumat3& a) {
#if QORCU_NULL_MATRIX_CASE == 1
    ridizur::cumat3 m = 0;
    return m;
#elif QORCU_NULL_MATRIX_CASE == 2
    return a + 0;
#elif QORCU_NULL_MATRIX_CASE == 3
    return ridizur::cumat3(0);
#else
    return a - ridizur::cumat3(nullptr);
#endif
}
