# Event sources (target qel).
target_sources(qel PRIVATE
  CEventBridge.cpp CEventBridge.h
  CTarget.h
  CTimerQueued.cpp CTimerQueued.h
)
