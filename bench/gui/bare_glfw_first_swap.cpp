// The reference for the main window's first frame: a bare GLFW window with
// an OpenGL context, cleared and swapped once, in a program of its own that
// links nothing else, so that starting it costs what any GL window's start
// costs (the loader, the window system, the GL driver) and no more. It says
// when the swap is finished in the form the window benchmark reads.
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>

int main() {
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(1500, 1000, "reference", nullptr, nullptr);
  if (w == nullptr) return 1;
  glfwMakeContextCurrent(w);
  glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glfwSwapBuffers(w);
  glFinish();
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::printf("first frame finished at %lld ns\n", static_cast<long long>(ns));
  std::fflush(stdout);
  glfwDestroyWindow(w);
  glfwTerminate();
  return 0;
}
