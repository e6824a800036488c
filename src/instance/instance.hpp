// Package instance: one server per data folder.
//
//   lock.hpp        Lock and Acquire: the instance lock, one file per system
//                   (lock_linux.cpp, lock_windows.cpp)
#pragma once

#include "instance/lock.hpp"
