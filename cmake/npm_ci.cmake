cmake_minimum_required(VERSION 3.25)
# Build step: installs a folder's npm packages exactly as locked (npm ci) when its node_modules is
# missing or older than its lock file, then touches a stamp. Build folders that share the source
# tree take turns. Run as
#   cmake -DTM_PACKAGE_DIR=<folder with package-lock.json> -DTM_STAMP=<file> -P <this>
find_program(TM_NPM npm REQUIRED)
file(LOCK "${TM_PACKAGE_DIR}/.npm-ci.lock" GUARD PROCESS TIMEOUT 1800)
set(lock "${TM_PACKAGE_DIR}/package-lock.json")
set(installed "${TM_PACKAGE_DIR}/node_modules/.package-lock.json")
if(NOT EXISTS "${installed}" OR "${lock}" IS_NEWER_THAN "${installed}")
  message(STATUS "npm ci in ${TM_PACKAGE_DIR}")
  execute_process(COMMAND "${TM_NPM}" ci --no-audit --no-fund
                  WORKING_DIRECTORY "${TM_PACKAGE_DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${TM_PACKAGE_DIR} (${rc})")
  endif()
endif()
file(TOUCH "${TM_STAMP}")
