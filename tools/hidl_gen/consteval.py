"""Constant expressions of definition files: integer literals, true/false, enum values (`E:X`,
`IFoo.E:X`, or a bare name of the enum being declared) and the C operators on integers.

They are parsed into a small tree and evaluated here; nothing of a definition file is ever run
by the host language."""

from dataclasses import dataclass
from typing import Optional, Union


class ConstError(Exception):
    pass


@dataclass
class Lit:
    value: int


@dataclass
class Ref:
    scope: Optional[str]  # dotted enum name, or None for a value of the enum being declared
    name: str
    line: int


@dataclass
class Unary:
    op: str
    operand: 'Expr'


@dataclass
class Binary:
    op: str
    left: 'Expr'
    right: 'Expr'


@dataclass
class Cond:
    test: 'Expr'
    then: 'Expr'
    other: 'Expr'


Expr = Union[Lit, Ref, Unary, Binary, Cond]

# Lowest precedence first.
BINARY_LEVELS = [['||'], ['&&'], ['|'], ['^'], ['&'], ['==', '!='], ['<', '>', '<=', '>='],
                 ['<<', '>>'], ['+', '-'], ['*', '/', '%']]


def parse_literal(text):
    digits = text.rstrip('uUlL')
    if digits[:2] in ('0x', '0X'):
        return int(digits, 16)
    if len(digits) > 1 and digits[0] == '0':
        if digits.strip('01234567'):
            raise ConstError('%s is no number: a leading 0 makes it octal' % text)
        return int(digits, 8)
    return int(digits, 10)


class ExprParser:
    """Reads one expression from a token cursor: an object with peek(k), next(), accept(v),
    expect(v), error(msg), found(), deeper(), ident() and dotted()."""

    def __init__(self, cursor):
        self.p = cursor

    def parse(self):
        return self.conditional()

    def conditional(self):
        test = self.binary(0)
        if self.p.accept('?'):
            with self.p.deeper():
                then = self.conditional()
                self.p.expect(':')
                return Cond(test, then, self.conditional())
        return test

    def binary(self, level):
        if level == len(BINARY_LEVELS):
            return self.unary()
        left = self.binary(level + 1)
        while self.p.peek()[0] == 'op' and self.p.peek()[1] in BINARY_LEVELS[level]:
            op = self.p.next()[1]
            left = Binary(op, left, self.binary(level + 1))
        return left

    def unary(self):
        kind, value, line = self.p.peek()
        if kind == 'op' and value in ('-', '+', '~', '!'):
            self.p.next()
            with self.p.deeper():
                return Unary(value, self.unary())
        if kind == 'op' and value == '(':
            self.p.next()
            with self.p.deeper():
                e = self.conditional()
            self.p.expect(')')
            return e
        if kind == 'num':
            try:
                lit = Lit(parse_literal(value))
            except ConstError as e:
                self.p.error(str(e))
            self.p.next()
            return lit
        if kind == 'id' and value in ('true', 'false'):
            self.p.next()
            return Lit(1 if value == 'true' else 0)
        if kind == 'id':
            name = self.p.dotted()
            if self.p.peek()[1] == ':' and self.p.peek(1)[0] == 'id':
                self.p.next()
                return Ref(name, self.p.ident(), line)
            if '.' in name:
                self.p.error('expected a constant, found %r' % name)
            return Ref(None, name, line)
        self.p.error('expected a constant expression, found %s' % self.p.found())


def truncating_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def evaluate(expr, lookup):
    """The value of expr; lookup(ref) answers the value a Ref names."""
    if isinstance(expr, Lit):
        return expr.value
    if isinstance(expr, Ref):
        return lookup(expr)
    if isinstance(expr, Unary):
        v = evaluate(expr.operand, lookup)
        return {'-': -v, '+': v, '~': ~v, '!': int(not v)}[expr.op]
    if isinstance(expr, Cond):
        return evaluate(expr.then if evaluate(expr.test, lookup) else expr.other, lookup)
    a = evaluate(expr.left, lookup)
    if expr.op == '&&':
        return int(bool(a) and bool(evaluate(expr.right, lookup)))
    if expr.op == '||':
        return int(bool(a) or bool(evaluate(expr.right, lookup)))
    b = evaluate(expr.right, lookup)
    if expr.op in ('/', '%'):
        if b == 0:
            raise ConstError('division by zero')
        q = truncating_div(a, b)
        return q if expr.op == '/' else a - q * b
    if expr.op in ('<<', '>>'):
        if b < 0 or b > 63:
            raise ConstError('shift by %d' % b)
        return a << b if expr.op == '<<' else a >> b
    return {
        '+': lambda: a + b, '-': lambda: a - b, '*': lambda: a * b,
        '&': lambda: a & b, '|': lambda: a | b, '^': lambda: a ^ b,
        '==': lambda: int(a == b), '!=': lambda: int(a != b), '<': lambda: int(a < b),
        '>': lambda: int(a > b), '<=': lambda: int(a <= b), '>=': lambda: int(a >= b),
    }[expr.op]()
