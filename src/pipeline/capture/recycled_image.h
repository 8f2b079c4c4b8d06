// Large images of the capture pipeline without fresh pages for each capture.
// Every capture of a scan makes images of the same few sizes (the corrected
// capture, its grey detail image, the canvas tiles, the colour and infrared
// parts of each strip); allocated fresh, each is faulted in page by page
// and zeroed by the kernel, which cost about a third of the pipeline's
// time. Images made here come from a small pool of released blocks of the
// same size, or else from fresh memory that asks for transparent huge pages.
// The pool holds at most a few blocks, so memory stays flat over a roll.
// It is a scan's: once the last pipeline that kept it has ended, its
// blocks are freed, and so is every block given back until a pipeline
// keeps it again, so that grading and exporting a roll do not pay for the
// scan's spare images.
#pragma once

#include <opencv2/core/mat.hpp>

#include <cstddef>

namespace ostrel::pipeline {

// Keeps released blocks for reuse while it lives (a strip pipeline holds
// one). Before any keeper has come, the pool keeps blocks too.
class RecycledImageKeeper {
 public:
  RecycledImageKeeper();
  RecycledImageKeeper(const RecycledImageKeeper&);
  RecycledImageKeeper& operator=(const RecycledImageKeeper&) = default;
  ~RecycledImageKeeper();
};

// The bytes of released blocks the pool holds for reuse, and the most it
// holds: a block released into a full pool pushes the oldest out, back to
// the system.
size_t recycled_pool_bytes();
size_t recycled_pool_limit();

// The allocator behind recycled_image; any cv::Mat can use it (set its
// `allocator` before create). Small images go to OpenCV's own allocation.
cv::MatAllocator* recycling_allocator();

// A new continuous image of rows × cols of the type, contents undefined.
// Throws cv::Exception as cv::Mat's constructor does.
cv::Mat recycled_image(int rows, int cols, int type);

// Makes `image` rows × cols of the type through the recycling allocator,
// unless it already is (an output buffer for OpenCV calls).
void make_recycled(cv::Mat& image, int rows, int cols, int type);

}  // namespace ostrel::pipeline
