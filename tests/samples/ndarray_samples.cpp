// Writes a file of ndarray records with the library's writer, for the Python reader's tests:
// an ordinary 2x3 array, then the writer's quirky shapes, then a 1-D array.
#include <qorculib3/qorcuarray.hpp>

#include <cstdio>
#include <initializer_list>

namespace {

template <class T>
void fill(ridizur::cuarray<T>& a, std::initializer_list<T> values) {
    a.resize(static_cast<int>(values.size()));
    int i = 0;
    for (T v : values) a.data[i++] = v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ndarray_samples FILE\n");
        return 2;
    }
    std::FILE* fp = std::fopen(argv[1], "wb");
    if (fp == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    ridizur::cuarray<int> shape;
    ridizur::cuarray<float> values;
    fill(shape, {2, 3});
    fill(values, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
    ridizur::fwrite_ndarray(fp, &shape, &values);
    shape.resize(0);  // no dimensions: one element required, none stored
    fill(values, {7.0f});
    ridizur::fwrite_ndarray(fp, &shape, &values);
    fill(shape, {3, 0});  // an empty extent: no elements
    values.resize(0);
    ridizur::fwrite_ndarray(fp, &shape, &values);
    fill(shape, {-2});
    ridizur::fwrite_ndarray(fp, &shape, &values);
    fill(shape, {4});
    fill(values, {0.5f, -1.5f, 2.5f, 1e30f});
    ridizur::fwrite_ndarray(fp, &shape, &values);
    return std::fclose(fp) == 0 ? 0 : 1;
}
