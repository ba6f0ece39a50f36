"""The type stubs beside the modules name what each module has, no more, no less, and give each
method the keyword names the module takes."""

import ast
import inspect
import os
import re
import unittest

import pykolu_mavo_sdk as sdk
import pykolu_mavo_streams as streams


def stub_of(module):
    return os.path.join(os.path.dirname(module.__file__), module.__name__ + ".pyi")


def public(names):
    return {n for n in names if not n.startswith("_")}


def stub_names(body):
    names = set()
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            names.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            names.add(node.target.id)
        elif isinstance(node, ast.Assign):
            names.update(t.id for t in node.targets)
    return public(names)


def module_signatures(method):
    """(keyword names, names with a default) of each overload, from pybind11's docstring."""
    found = []
    for match in re.finditer(rf"^(?:\d+\. )?{method.__name__}\(self: [\w.]+(.*)\) -> ", method.__doc__, re.M):
        arglist = match.group(1)
        starts = list(re.finditer(r", (\w+): ", arglist))  # a default's text never has "name: "
        ends = [m.start() for m in starts[1:]] + [len(arglist)]
        names = [m.group(1) for m in starts]
        found.append((names, {m.group(1) for m, end in zip(starts, ends) if " = " in arglist[m.end():end]}))
    return found


def stub_signature(function):
    args = function.args
    names = [a.arg for a in args.posonlyargs[1:] + args.args[1:]] if args.posonlyargs else [a.arg for a in args.args[1:]]
    if args.posonlyargs:  # pybind11 calls parameters without a keyword arg0, arg1, ...
        names = [f"arg{i}" for i in range(len(names))]
    with_default = {a.arg for a in args.args[len(args.args) - len(args.defaults):]} if args.defaults else set()
    return names, with_default


class ModuleStub:
    """The checks that every module and its stub share; `module` names the module."""

    @classmethod
    def setUpClass(cls):
        with open(stub_of(cls.module), encoding="utf-8") as f:
            cls.tree = ast.parse(f.read())
        cls.classes = {n.name: n for n in cls.tree.body if isinstance(n, ast.ClassDef)}

    def test_module_names(self):
        self.assertEqual(stub_names(self.tree.body), public(vars(self.module)))

    def test_class_members(self):
        for name, node in self.classes.items():
            if name.startswith("_"):
                continue
            with self.subTest(name):
                cls = getattr(self.module, name)
                bases = [self.classes[b.id] for b in node.bases if isinstance(b, ast.Name)]
                expected = stub_names(node.body).union(*(stub_names(b.body) for b in bases))
                inherited = set().union(*(vars(k) for k in cls.__mro__ if k is not object))
                self.assertEqual(expected, public(inherited))


class StubTest(ModuleStub, unittest.TestCase):
    module = sdk

    def test_rpc_client_keywords_and_defaults(self):
        overloads = {}
        for node in self.classes["RpcClient"].body:
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                overloads.setdefault(node.name, []).append(stub_signature(node))
        for name, stubbed in overloads.items():
            with self.subTest(name):
                signatures = module_signatures(getattr(sdk.RpcClient, name))
                if name == "relocation":  # registered twice; the first answers every call
                    signatures = signatures[:1]
                self.assertEqual(stubbed, signatures)


class StreamsStubTest(ModuleStub, unittest.TestCase):
    module = streams

    def test_keywords_and_defaults(self):
        for class_name, node in self.classes.items():
            cls = getattr(streams, class_name, None)
            if cls is None:
                continue
            overloads = {}
            for f in node.body:
                if isinstance(f, (ast.FunctionDef, ast.AsyncFunctionDef)) and not f.name.startswith("__") \
                        and not any(isinstance(d, ast.Name) and d.id == "property" for d in f.decorator_list):
                    args = f.args
                    names = [a.arg for a in args.args[1:] + args.kwonlyargs]
                    defaults = {a.arg for a in args.args[len(args.args) - len(args.defaults):]} if args.defaults else set()
                    defaults |= {a.arg for a, d in zip(args.kwonlyargs, args.kw_defaults) if d is not None}
                    overloads.setdefault(f.name, []).append((names, defaults))
            for name, stubbed in overloads.items():
                with self.subTest(f"{class_name}.{name}"):
                    method = getattr(cls, name)
                    if inspect.isfunction(method):  # written in Python
                        parameters = list(inspect.signature(method).parameters.values())[1:]
                        found = [([p.name for p in parameters], {p.name for p in parameters if p.default is not p.empty})]
                    else:
                        found = module_signatures(method)
                    self.assertEqual(stubbed, found)

    def test_constructors_take_the_mode(self):
        for cls in (streams.RtdeClient, streams.ScriptClient):
            with self.subTest(cls.__name__):
                self.assertEqual(module_signatures(cls.__init__), [(["mode"], {"mode"})])


if __name__ == "__main__":
    unittest.main()
