// The program's code lives in the libraries; `main` is in linux-user/main.cpp.
// This file only gives the two program targets a source of their own.
