// Image view: a pointer, a size and a row stride, the one way kernels are
// handed images. ImageView<const T> reads, ImageView<T> writes; a mutable
// view converts to a const one.
#ifndef ORYN_KERNEL_IMAGE_VIEW_H
#define ORYN_KERNEL_IMAGE_VIEW_H

#include <cstddef>
#include <type_traits>

namespace OrynKernel {

/// A width x height image of T whose row y starts at data + y * stride.
/// The stride is in elements (not bytes) and is at least the width; the
/// elements between width and stride belong to the caller and are never
/// touched by a kernel.
template <typename T>
struct ImageView {
    T* data = nullptr;
    size_t width = 0;
    size_t height = 0;
    size_t stride = 0;

    ImageView() = default;
    ImageView(T* pixels, size_t w, size_t h, size_t rowStride) : data(pixels), width(w), height(h), stride(rowStride) {}
    /// A packed image (stride equal to width).
    ImageView(T* pixels, size_t w, size_t h) : ImageView(pixels, w, h, w) {}
    /// Mutable to const.
    template <typename U, typename = std::enable_if_t<std::is_same<T, const U>::value>>
    ImageView(const ImageView<U>& other)  // NOLINT: implicit on purpose
        : ImageView(other.data, other.width, other.height, other.stride) {}

    T* row(size_t y) const { return data + y * stride; }
    T& at(size_t x, size_t y) const { return data[y * stride + x]; }
    size_t pixels() const { return width * height; }
    bool empty() const { return width == 0 || height == 0; }
    /// True when the other view has the same width and height.
    template <typename U>
    bool sameSize(const ImageView<U>& other) const {
        return width == other.width && height == other.height;
    }
    /// Rows [y0, y1) as a view of their own.
    ImageView rows(size_t y0, size_t y1) const { return ImageView(row(y0), width, y1 - y0, stride); }
};

template <typename T>
using ConstImageView = ImageView<const T>;

}  // namespace OrynKernel

#endif  // ORYN_KERNEL_IMAGE_VIEW_H
