# Windows: the programs and the tests are built into one folder, and the DLLs they load are copied
# beside them there, so they start from the build tree (under Wine too) without a PATH: Qt's libraries,
# the windows and offscreen platform plugins, the Windows style and, with MinGW, its C++ runtime.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

function(corvane_copy_windows_runtime)
    set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    set(files)
    foreach(module Core Gui Widgets Network SerialPort)
        list(APPEND files $<TARGET_FILE:Qt6::${module}>)
    endforeach()
    if(CORVANE_BUILD_TESTS)
        list(APPEND files $<TARGET_FILE:Qt6::Test>)
    endif()
    set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${dir})
    foreach(plugin platforms:QWindowsIntegrationPlugin platforms:QOffscreenIntegrationPlugin
                   styles:QWindowsVistaStylePlugin)
        string(REPLACE ":" ";" plugin "${plugin}")
        list(GET plugin 0 kind)
        list(GET plugin 1 target)
        if(TARGET Qt6::${target})
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/${kind}
                                 COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::${target}> ${dir}/${kind})
        endif()
    endforeach()
    if(MINGW)
        foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
                message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
            endif()
            list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${path} ${dir})
        endforeach()
    endif()
    add_custom_target(corvane_windows_runtime ALL ${commands} VERBATIM)
endfunction()
