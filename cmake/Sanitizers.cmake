# TELLVANE_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# TELLVANE_SANITIZE=thread with ThreadSanitizer. Applies to every target of the build.
if(TELLVANE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TELLVANE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TELLVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TELLVANE_SANITIZE must be empty, 'address' or 'thread', not '${TELLVANE_SANITIZE}'")
endif()
