"""cmake --install into a fresh prefix, then use what landed there as an application would: a
CMake project with find_package, a plain compiler call with pkg-config, the installed stand-in
controller, and the installed Python modules."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["MAVO_BUILD_DIR"]
SOURCE = os.environ["MAVO_SOURCE_DIR"]
HERE = os.path.dirname(os.path.abspath(__file__))


def run(*args, env=None, cwd=None):
    done = subprocess.run(args, capture_output=True, text=True, env=env, cwd=cwd, timeout=600)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} exited {done.returncode}:\n{done.stdout}{done.stderr}")
    return done.stdout


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="mavo-install-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        run("cmake", "--install", BUILD, "--prefix", cls.prefix)
        cls.sim = subprocess.Popen([os.path.join(cls.prefix, "bin", "mavo_sim"), "--rpc-port", "0"],
                                   stdout=subprocess.PIPE, text=True)
        cls.ports = {}
        while len(cls.ports) < 3:
            words = cls.sim.stdout.readline().split()
            if not words:
                raise AssertionError("the installed mavo_sim did not start")
            cls.ports[words[1]] = words[2]

    @classmethod
    def tearDownClass(cls):
        cls.sim.terminate()
        cls.sim.communicate(timeout=60)
        shutil.rmtree(cls.folder)

    def app_args(self):
        return [self.ports["rpc"], self.ports["rtde"], self.ports["script"]]

    def test_files_land_where_their_users_look(self):
        for pattern in ("include/mavo_interface/mavo_sdk.h", "lib/libmavo_sdk.so.0.4", "bin/mavo", "bin/mavo_sim",
                        "lib/pkgconfig/mavo_sdk.pc", "lib/cmake/mavo_sdk/mavo_sdkConfigVersion.cmake",
                        "lib/python3.12/site-packages/pykolu_mavo_sdk*.so",
                        "lib/python3.12/site-packages/pykolu_mavo_sdk.pyi"):
            with self.subTest(pattern=pattern):
                self.assertTrue(glob.glob(os.path.join(self.prefix, pattern)), pattern)

    def test_library_exports_only_its_api(self):
        library = os.path.join(self.prefix, "lib", "libmavo_sdk.so")
        self.assertIn("SONAME", run("objdump", "-p", library))
        self.assertRegex(run("objdump", "-p", library), r"SONAME +libmavo_sdk\.so\.0\.4")
        symbols = run("nm", "-D", "-C", "--defined-only", library)
        self.assertIn("mavo_interface::RpcClient::connect", symbols)
        self.assertIn("mavo_interface::from_json(nlohmann", symbols)
        for internal in ("asio::", "BasicConnector", "PackageDispatch", "JsonRpcClient"):
            self.assertNotIn(internal, symbols)

    def test_find_package_project_runs_against_the_installed_controller(self):
        out = os.path.join(self.folder, "cmake-app")
        run("cmake", "-S", HERE, "-B", out, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.prefix}")
        run("cmake", "--build", out)
        # The real-time client's connect announces itself on standard output first.
        self.assertRegex(run(os.path.join(out, "outside"), *self.app_args()), r"(?m)^vehicle \S+, \d+ real-time outputs$")

    def test_pkg_config_build_runs_from_its_prefix(self):
        # Nothing but the .pc file's flags: the program must find libmavo_sdk.so.0.4 by itself.
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        env["PKG_CONFIG_PATH"] = os.path.join(self.prefix, "lib", "pkgconfig")
        flags = run("pkg-config", "--cflags", "--libs", "mavo_sdk", env=env).split()
        app = os.path.join(self.folder, "pc-app")
        run("g++", "-std=c++17", os.path.join(HERE, "outside.cpp"), "-o", app, *flags, env=env)
        self.assertIn("vehicle ", run(app, *self.app_args(), env=env))

    def test_installed_python_modules_import_and_talk(self):
        code = ("import pykolu_mavo_sdk as sdk; c = sdk.RpcClient(); c.setLogHandler(lambda *r: None);"
                f"assert c.connect('127.0.0.1', {self.ports['rpc']}) == 0; c.setRequestTimeout(5000);"
                "c.login('admin', 'admin'); print(c.getAgvDetails().name)")
        site = os.path.join(self.prefix, "lib", "python3.12", "site-packages")
        env = dict(os.environ, PYTHONPATH=site)
        self.assertRegex(run(sys.executable, "-c", code, env=env, cwd=self.folder), r"^\S+\n$")
        if glob.glob(os.path.join(site, "pykolu_mavo_streams*.so")):
            run(sys.executable, "-c", "import pykolu_mavo_streams", env=env, cwd=self.folder)

    def test_installed_tool_talks_to_the_installed_controller(self):
        out = run(os.path.join(self.prefix, "bin", "mavo"), "--host", "127.0.0.1", "--port", self.ports["rpc"],
                  "--rtde-port", self.ports["rtde"], "--script-port", self.ports["script"], "status")
        self.assertEqual(len(re.findall(r"(?m)^\w+ +127\.0\.0\.1:\d+ +ok ", out)), 3, out)


if __name__ == "__main__":
    unittest.main()
