// FBL_Deleter: the scope guard over a pointer variable. When the block is left,
// normally or by an exception, it deletes the object the variable holds and nulls the
// variable. Code that hands the object on clears the variable (or calls Release) first.
#pragma once

template <class T>
class FBL_Deleter {
 public:
  explicit FBL_Deleter(T*& target) : mTarget(&target), mActive(true) {}
  FBL_Deleter(const FBL_Deleter&) = delete;
  FBL_Deleter& operator=(const FBL_Deleter&) = delete;
  virtual ~FBL_Deleter() {
    if (mActive && *mTarget) {
      delete *mTarget;
      *mTarget = nullptr;
    }
  }

  // Stops guarding; the variable keeps its object.
  void Release() { mActive = false; }

 private:
  T** mTarget;
  bool mActive;
};
