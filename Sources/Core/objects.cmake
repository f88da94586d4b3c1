# Object model sources (target qel).
target_sources(qel PRIVATE
  CAttrDoubler.cpp CAttrDoubler.h
  CAttrMap.cpp CAttrMap.h
  CClassRegistry.cpp CClassRegistry.h
  CNotifyServer.cpp CNotifyServer.h
  CObject.cpp CObject.h
  CObjectDesc.cpp CObjectDesc.h
)

# Shared attributes.
target_sources(qel PRIVATE
  CSharedAttribute.cpp CSharedAttribute.h
)
