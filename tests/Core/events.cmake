# Event tests: named events and bridges, typed references, queued timers.
tesk_add_test(core_event_tests
  CEvent_test.cpp
  CTarget_test.cpp
  CTimerQueued_test.cpp
  EventTestUtil.h
  ObjectTestUtil.h
)
