// The object that carries the precompiled test headers (tests/CMakeLists.txt: tesk_test_pch).
